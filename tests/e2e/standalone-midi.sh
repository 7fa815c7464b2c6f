#!/usr/bin/env bash
# The desktop application must not open MIDI inputs by itself: a keyboard plays
# only once the user enables it, or when the saved device setup names it.
#
#   standalone-midi.sh STANDALONE_BINARY FAKE_SEQUENCER_LIBRARY
#
# The kernel here may have no sound support at all (no /dev/snd/seq, nothing to
# load snd-seq-dummy into), so a stand-in sequencer library is preloaded into
# the built standalone: it offers one keyboard, "Vorn Test Keyboard" (client 20,
# port 0), and logs every port the application connects. The application runs
# on its own Xvfb display with a private HOME and no audio device.
#
# Every process it starts is stopped by PID on the way out, also on failure.
set -euo pipefail

app="$1"
sequencer="$2"

work="$(mktemp -d "${TMPDIR:-/tmp}/vorn-midi.XXXXXX")"
export HOME="$work/home"
settings="$HOME/.config/VORN XY.settings"
mkdir -p "$HOME/.config"
unset JACK_DEFAULT_SERVER
export JACK_NO_START_SERVER=1

xvfb_pid="" app_pid=""
failed=1

stop_pid() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 30); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    stop_pid "$app_pid"
    stop_pid "$xvfb_pid"
    if [ "$failed" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "midi: logs kept in $work" >&2
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb reported no display"
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# Runs the application until its window shows, leaves it long enough for the
# framework's automatic opening (which polls the devices every 500 ms) to have
# acted several times, then quits it by SIGTERM, which saves like closing.
# The sequencer's log goes to $work/$1.seq.
run_app() {
    local seq_log="$work/$1.seq" window="" rc=0
    : >"$seq_log"
    VORN_FAKE_SEQ_LOG="$seq_log" LD_PRELOAD="$sequencer" "$app" >>"$work/app.log" 2>&1 &
    app_pid=$!
    for _ in $(seq 200); do
        kill -0 "$app_pid" 2>/dev/null || fail "$1: the application exited during start"
        window="$(xdotool search --onlyvisible --name '^VORN XY$' 2>/dev/null | head -n 1 || true)"
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "$1: no VORN XY window appeared"
    sleep 2.5
    kill -TERM "$app_pid"
    for _ in $(seq 150); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app_pid" 2>/dev/null && fail "$1: still running 15 s after SIGTERM"
    wait "$app_pid" || rc=$?
    app_pid=""
    [ "$rc" -eq 0 ] || fail "$1: exit status $rc"
    grep -q "^loaded " "$seq_log" || fail "$1: the stand-in sequencer was not loaded"
    echo "$1: sequencer log: $(tr '\n' ' ' <"$seq_log")"
}

# The saved device setup's MIDI inputs, one identifier a line.
saved_midi_inputs() {
    grep -o '<MIDIINPUT [^>]*identifier="[^"]*"' "$settings" | sed 's/.*identifier="\([^"]*\)"/\1/' || true
}

echo "== first start: the keyboard is there but stays closed"
[ ! -e "$settings" ] || fail "settings file exists before the first start"
run_app first
grep -q '^connect_from' "$work/first.seq" && fail "a MIDI input was opened without the user enabling it"
[ -f "$settings" ] || fail "no settings file written"
[ -z "$(saved_midi_inputs)" ] || fail "the saved device setup enables MIDI inputs: $(saved_midi_inputs)"

# The same keyboard named in the saved device setup, as after the user enabled
# it in the settings dialog: now it is opened, so the stand-in is really seen.
echo "== restart with the keyboard enabled in the saved device setup"
cat >"$settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP>
      <MIDIINPUT name="Vorn Test Keyboard" identifier="20-0"/>
    </DEVICESETUP>
  </VALUE>
</PROPERTIES>
EOF
run_app restored
grep -qx 'connect_from 20:0' "$work/restored.seq" || fail "the enabled keyboard was not opened"
[ "$(saved_midi_inputs)" = "20-0" ] || fail "the enabled keyboard was not kept in the device setup"

failed=0
echo "PASS"
