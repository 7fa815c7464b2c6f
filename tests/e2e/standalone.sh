#!/usr/bin/env bash
# End-to-end test of the desktop application as a user meets it: the built
# standalone on a virtual X display (Xvfb) with JACK on its dummy driver, and a
# private HOME, so its settings file is $HOME/.config/VORN XY.settings.
#
#   standalone.sh STANDALONE_BINARY STATE_TOOL
#
# With VORN_E2E_ARTEFACTS set to a folder, the first-start screenshot is copied there.
#
# Every process it starts is stopped by PID on the way out, also on failure,
# and every step is bounded in time (tests/jack-steps.sh).
set -euo pipefail
tag="e2e"
source "$(dirname "$0")/../jack-steps.sh"
jack_private "$0" "$@"

app="$1"
tool="$2"

for needed in Xvfb jackd jack_wait jack_lsp xdotool /usr/bin/import /usr/bin/convert timeout unshare; do
    command -v "$needed" >/dev/null || { echo "$tag: $needed is missing (scripts/setup installs it)"; exit 1; }
done

# ctest gives the test 300 s (tests/CMakeLists.txt); it takes about 20.
steps_budget 240

work="$(mktemp -d "${TMPDIR:-/tmp}/vorn-e2e.XXXXXX")"
export HOME="$work/home"
settings="$HOME/.config/VORN XY.settings"
mkdir -p "$HOME"

xvfb_pid="" jack_pid="" app_pid=""
failed=1

cleanup() {
    stop_pid "$app_pid"
    stop_pid "$jack_pid"
    stop_pid "$xvfb_pid"
    if [ "$failed" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "e2e: logs and screenshots kept in $work" >&2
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

step() { echo "== $*"; }

xdo() { bounded 10 "xdotool $*" xdotool "$@"; }

# ---------------------------------------------------------------- environment
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
xvfb_answered() { [ -s "$work/display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; }
wait_until 15 "Xvfb choosing a display" xvfb_answered || fail "Xvfb did not start"
[ -s "$work/display" ] || fail "Xvfb exited without a display"
export DISPLAY=":$(cat "$work/display")"

# A server name of our own too, for where the namespace is not allowed.
export JACK_DEFAULT_SERVER="vorn-e2e-$$"
export JACK_NO_START_SERVER=1
echo "$tag: display $DISPLAY, JACK server $JACK_DEFAULT_SERVER, IPC: $VORN_JACK_PRIVATE"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jack.log" 2>&1 &
jack_pid=$!
bounded 20 "jackd starting" jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 15 >>"$work/jack.log" 2>&1 \
    || fail "jackd did not start"

# ---------------------------------------------------------------- helpers
window=""

window_shown() {
    kill -0 "$app_pid" 2>/dev/null || return 0
    window="$(timeout -k 1 5 xdotool search --onlyvisible --name '^VORN XY$' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ]
}

start_app() {
    "$app" >>"$work/app.log" 2>&1 &
    app_pid=$!
    window=""
    wait_until 30 "the VORN XY window appearing" window_shown || fail "no VORN XY window appeared"
    kill -0 "$app_pid" 2>/dev/null || fail "the application exited during start"
    sleep 1 # let the first paint and the device start settle
    kill -0 "$app_pid" 2>/dev/null || fail "the application died after showing its window"
}

# Fills win_x, win_y, win_w, win_h for the current window.
window_geometry() {
    eval "$(xdo getwindowgeometry --shell "$window" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=\([0-9]*\)$/win_\1=\2/p')"
    win_x=$win_X win_y=$win_Y win_w=$win_WIDTH win_h=$win_HEIGHT
}

# Waits for the application to end by itself and checks it ended well.
expect_exit() {
    local how="$1" rc=0
    app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
    wait_until 15 "the application ending after $how" app_ended || fail "still running after $how"
    wait "$app_pid" || rc=$?
    app_pid=""
    [ "$rc" -eq 0 ] || fail "exit status $rc after $how"
}

# The window's own close button, right end of the framework's title bar.
close_window() {
    window_geometry
    xdo mousemove --window "$window" $((win_w - 16)) 13 click 1
    expect_exit "closing the window"
}

quit_by_signal() {
    kill "-$1" "$app_pid"
    expect_exit "SIG$1"
}

saved_state() {
    bounded 10 "reading the saved state" "$tool" get "$settings" || fail "no readable filterState in the settings file (status $?)"
}

setting() {
    sed -n "s/.*<VALUE name=\"$1\" val=\"\([^\"]*\)\".*/\1/p" "$settings"
}

expect_line() {
    grep -qxF "$2" <<<"$1" || { echo "$1" >&2; fail "$3: expected $2"; }
}

# ---------------------------------------------------------------- (a) first start
step "first start with no settings file"
[ ! -e "$settings" ] || fail "settings file exists before the first start"
start_app
window_geometry
# The editor (920 x 670) plus the title bar and the muted-input notice.
[ "$win_w" -ge 920 ] && [ "$win_h" -ge $((670 + 30)) ] || fail "window ${win_w}x${win_h} too small"
[ $((win_x - (1280 - win_w) / 2)) -le 1 ] && [ $((win_x - (1280 - win_w) / 2)) -ge -1 ] \
    || fail "window not centred horizontally (x $win_x)"

# Not blank, and the framework's notice bar (light goldenrod yellow, #FAFAD2)
# across the top of the window. Retried while a loaded machine is still painting.
shot="$work/first-start.png"
for _ in $(seq 10); do
    bounded 20 "taking a screenshot" /usr/bin/import -window root "$shot" || fail "no screenshot"
    colours="$(bounded 20 "counting colours" /usr/bin/convert "$shot" -format %k info:)"
    notice_pixels="$(bounded 20 "counting notice pixels" /usr/bin/convert "$shot" -crop "${win_w}x80+${win_x}+${win_y}" +repage \
        -format %c histogram:info:- | sed -n 's/^ *\([0-9]*\):.*#FAFAD2.*/\1/Ip' | head -n 1)"
    notice_pixels="${notice_pixels:-0}"
    [ "$colours" -ge 16 ] && [ "$notice_pixels" -ge $((win_w * 15)) ] && break
    sleep 1
done
echo "screenshot: $colours distinct colours, $notice_pixels notice pixels, window ${win_w}x${win_h} at $win_x,$win_y"
[ "$colours" -ge 16 ] || fail "screenshot looks blank ($colours colours)"
[ "$notice_pixels" -ge $((win_w * 15)) ] || fail "the muted-input notice is not shown"
if [ -n "${VORN_E2E_ARTEFACTS:-}" ]; then
    mkdir -p "$VORN_E2E_ARTEFACTS" && cp "$shot" "$VORN_E2E_ARTEFACTS/"
fi

ports="$(bounded 5 "listing JACK ports" jack_lsp)" || fail "cannot list the JACK ports"
grep -qx 'VORN XY:out_1' <<<"$ports" || fail "the application has no JACK ports"

close_window
defaults="$(saved_state)"
echo "$defaults" | tr '\n' ' '; echo
for line in ccX=-1 ccY=-1 ccTouch=-1 engage=0 mode=0 x=0.5 window=180 mix=0.75; do
    expect_line "$defaults" "$line" "default state"
done
[ "$(setting shouldMuteInput)" = 1 ] || fail "shouldMuteInput not stored as muted"
[ -n "$(setting windowX)" ] && [ -n "$(setting windowY)" ] || fail "window position not stored"

# ---------------------------------------------------------------- (b, c) restore and quit
# A hand-written state with MIDI assignments, the touch gate open and no "mix".
# The application must save it again on the way out (the touch rule closes the
# gate in what it writes), so an untouched file cannot pass.
written=""

write_midi_state() {
    bounded 10 "writing the settings file" "$tool" set "$settings" "ccX=$1" ccY=21 ccTouch=188 engage=1 x=0.25 window=400 mode=2 touchInvert=1 \
        || fail "could not write the settings file"
    written="$(setting filterState)"
}

check_restored() {
    local state
    [ "$(setting filterState)" != "$written" ] || fail "$1: filterState was not saved again"
    state="$(saved_state)"
    for line in "ccX=$2" ccY=21 ccTouch=188 engage=0 x=0.25 window=400 mode=2 touchInvert=1 mix=0.75; do
        expect_line "$state" "$line" "$1"
    done
}

step "restore a state with MIDI assignments, quit by closing the window"
write_midi_state 20
start_app
close_window
check_restored "close" 20

step "restore, quit by SIGTERM"
write_midi_state 33
start_app
quit_by_signal TERM
check_restored "SIGTERM" 33

step "restore, quit by SIGINT while the Options menu is open"
write_midi_state 44
start_app
window_geometry
xdo mousemove --window "$window" 30 13 click 1
sleep 0.5
quit_by_signal INT
check_restored "SIGINT" 44
[ "$(setting windowX)" = "$win_x" ] || fail "window position not kept"

step "\"Reset to default state\" from the Options menu drops the MIDI assignments"
write_midi_state 55
start_app
xdo mousemove --window "$window" 30 13 click 1
sleep 0.5
xdo key Up   # the last item
sleep 0.2
xdo key Return
sleep 0.5
kill -0 "$app_pid" 2>/dev/null || fail "the application died on reset"
quit_by_signal TERM
[ "$(saved_state)" = "$defaults" ] || fail "reset did not return to the default state"

# ---------------------------------------------------------------- (d) corrupt state
# Not base64 at all; a negative length prefix; a well-formed block of bytes that
# is no state blob; a length prefix far beyond its text.
for corrupt in 'not a state' '-5.AAAAAAAA' '12.ABCDEFGHIJKLMNOP' '2147483647.AAAA'; do
    step "corrupt filterState '$corrupt' starts at defaults"
    bounded 10 "writing the settings file" "$tool" put "$settings" filterState "$corrupt" || fail "could not write the settings file"
    start_app
    quit_by_signal TERM
    [ "$(saved_state)" = "$defaults" ] || fail "corrupt state '$corrupt' did not give the default state"
done

failed=0
echo "e2e standalone: all checks passed"
