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
tag="midi"
source "$(dirname "$0")/common.sh"

sequencer="$2"
need Xvfb xdotool timeout

# ctest gives the test 120 s (tests/CMakeLists.txt); it takes about 10.
steps_budget 100
steps_workdir
xvfb_start
no_audio_devices
app_use "$1"
app_preload="${app_preload:+$app_preload:}$sequencer"

# Runs the application until its window shows, leaves it long enough for the
# framework's automatic opening (which polls the devices every 500 ms) to have
# acted several times, then quits it by SIGTERM, which saves like closing.
# The sequencer's log goes to $work/$1.seq.
run_app() {
    local seq_log="$work/$1.seq"
    : >"$seq_log"
    app_start 2.5 VORN_FAKE_SEQ_LOG="$seq_log"
    app_quit TERM
    grep -q "^loaded " "$seq_log" || fail "$1: the stand-in sequencer was not loaded"
    echo "$1: sequencer log: $(tr '\n' ' ' <"$seq_log")"
}

# The saved device setup's MIDI inputs, one identifier a line.
saved_midi_inputs() {
    grep -o '<MIDIINPUT [^>]*identifier="[^"]*"' "$settings" | sed 's/.*identifier="\([^"]*\)"/\1/' || true
}

step "first start: the keyboard is there but stays closed"
[ ! -e "$settings" ] || fail "settings file exists before the first start"
run_app first
grep -q '^connect_from' "$work/first.seq" && fail "a MIDI input was opened without the user enabling it"
[ -f "$settings" ] || fail "no settings file written"
[ -z "$(saved_midi_inputs)" ] || fail "the saved device setup enables MIDI inputs: $(saved_midi_inputs)"

# The same keyboard named in the saved device setup, as after the user enabled
# it in the settings dialog: now it is opened, so the stand-in is really seen.
step "restart with the keyboard enabled in the saved device setup"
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

steps_passed
