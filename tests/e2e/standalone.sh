#!/usr/bin/env bash
# End-to-end test of the desktop application as a user meets it: the built
# standalone on a virtual X display (Xvfb) with JACK on its dummy driver, and a
# private HOME, so its settings file is $HOME/.config/VORN XY.settings.
#
#   standalone.sh STANDALONE_BINARY STATE_TOOL CLOSE_WINDOW_TOOL
#
# With VORN_E2E_ARTEFACTS set to a folder, the first-start screenshot is copied there.
#
# Every process it starts is stopped by PID on the way out, also on failure,
# and every step is bounded in time (common.sh).
set -euo pipefail
tag="e2e"
source "$(dirname "$0")/common.sh"
jack_private "$0" "$@"

tool="$2"
close_tool="$3"
need Xvfb jackd jack_wait jack_lsp xdotool /usr/bin/import /usr/bin/convert timeout unshare

# ctest gives the test 300 s (tests/CMakeLists.txt); it takes about 25.
steps_budget 240
steps_workdir
xvfb_start
"$3" --atoms &
steps_pids+=($!)
sleep 0.2
jack_start
app_use "$1"

# ---------------------------------------------------------------- helpers
# Fills win_x, win_y, win_w, win_h for the current window.
window_geometry() {
    eval "$(xdo getwindowgeometry --shell "$window" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=\([0-9]*\)$/win_\1=\2/p')"
    win_x=$win_X win_y=$win_Y win_w=$win_WIDTH win_h=$win_HEIGHT
}

# The window's own close button, right end of the framework's title bar.
close_window() {
    window_geometry
    xdo mousemove --window "$window" $((win_w - 16)) 13 click 1
    app_expect_exit "closing the window"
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
app_start 1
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
app_start 1
close_window
check_restored "close" 20

step "restore, quit by SIGTERM"
write_midi_state 33
app_start 1
app_quit TERM
check_restored "SIGTERM" 33

step "restore, quit by SIGINT while the Options menu is open"
write_midi_state 44
app_start 1
window_geometry
xdo mousemove --window "$window" 30 13 click 1
sleep 0.5
app_quit INT
check_restored "SIGINT" 44
[ "$(setting windowX)" = "$win_x" ] || fail "window position not kept"

step "\"Reset to default state\" from the Options menu drops the MIDI assignments"
write_midi_state 55
app_start 1
xdo mousemove --window "$window" 30 13 click 1
sleep 0.5
xdo key Up   # the last item
sleep 0.2
xdo key Return
sleep 0.5
kill -0 "$app_pid" 2>/dev/null || fail "the application died on reset"
app_quit TERM
[ "$(saved_state)" = "$defaults" ] || fail "reset did not return to the default state"

# Quitting while the pad is held, by SIGTERM and by the window manager's close
# (Alt+F4, its close button): the hold ends as a release would, so the state
# is saved with the gate closed and the next start is dry.
for how in TERM close; do
    step "holding the pad while quitting ($how) saves the gate closed"
    bounded 10 "writing the settings file" "$tool" set "$settings" x=0.25 || fail "could not write the settings file"
    app_start 0.5
    # The middle of the pad: the editor lies below the title bar and the muted-input notice.
    xdo mousemove --window "$window" 300 300 mousedown 1
    sleep 0.3
    if [ "$how" = TERM ]; then
        app_quit TERM
    else
        bounded 5 "asking the window to close" "$close_tool" "$window" || fail "could not ask the window to close"
        app_expect_exit "the window manager's close"
    fi
    xdo mouseup 1
    held="$(saved_state)"
    expect_line "$held" engage=0 "quit mid-hold ($how)"
    grep -qx 'x=0.25' <<<"$held" && fail "the press never reached the pad"
done

# ---------------------------------------------------------------- (d) corrupt state
# Not base64 at all; a negative length prefix; a well-formed block of bytes that
# is no state blob; a length prefix far beyond its text.
for corrupt in 'not a state' '-5.AAAAAAAA' '12.ABCDEFGHIJKLMNOP' '2147483647.AAAA'; do
    step "corrupt filterState '$corrupt' starts at defaults"
    bounded 10 "writing the settings file" "$tool" put "$settings" filterState "$corrupt" || fail "could not write the settings file"
    app_start 1
    app_quit TERM
    [ "$(saved_state)" = "$defaults" ] || fail "corrupt state '$corrupt' did not give the default state"
done

# Pixels of the tooltip's ground (the palette's panel, #191F27, which nothing
# else around the knobs uses) in the knobs' row.
tooltip_pixels() {
    local shot="$work/tooltip.png"
    window_geometry
    /usr/bin/import -window root "$shot" || return 1
    /usr/bin/convert "$shot" -crop "880x140+$((win_x + 20))+$((win_y + win_h - 670 + 470))" +repage \
        -format %c histogram:info:- | awk '/#191F27/ { n += $1 } END { print n + 0 }'
}
tooltip_shown() { [ "$(tooltip_pixels)" -ge 500 ]; }

step "a knob's tooltip appears when the pointer rests on it"
app_start 0.5
ground="$(tooltip_pixels)"
[ "$ground" -lt 100 ] || fail "a tooltip is shown before the pointer rests on a knob ($ground pixels)"
# The FEEDBACK knob, above its text box.
xdo mousemove --window "$window" $((1 + 174 + 67)) $((win_h - 670 + 545))
sleep 0.2
xdo mousemove_relative 1 0
wait_until 10 "the tooltip appearing" tooltip_shown || fail "no tooltip appeared over the FEEDBACK knob"
app_quit TERM

step "GDK_SCALE=2 scales the window, as far as the 1280 x 1024 screen has room"
app_start 0.5 GDK_SCALE=2
window_geometry
echo "window ${win_w}x${win_h} at $win_x,$win_y"
# 200 % would be 1840 x 1340; 150 % still taller than the screen; 125 % fits.
[ $((win_w - 1150)) -ge 0 ] && [ $((win_w - 1150)) -le 4 ] || fail "window ${win_w}x${win_h}: not the layout at 125 %"
[ "$win_x" -ge 0 ] && [ "$win_y" -ge 0 ] && [ $((win_y + win_h)) -le 1024 ] || fail "window ${win_w}x${win_h} at $win_x,$win_y is off the screen"
# The pointer is scaled with the picture: a press at the pad area's centre,
# layout (306, 309) at 125 %, plays x and y at 0.5 (the editor fills the window's bottom).
xdo mousemove --window "$window" $((1 + 306 * 5 / 4)) $((win_h - 838 + 309 * 5 / 4)) click 1
sleep 0.3
app_quit TERM
scaled="$(saved_state)"
for axis in x y; do
    value="$(sed -n "s/^$axis=//p" <<<"$scaled")"
    awk -v v="$value" 'BEGIN { exit !(v > 0.48 && v < 0.52) }' || fail "a press at the pad's centre at 125 % gave $axis=$value"
done

# ---------------------------------------------------------------- (e) no audio device
# Pixels of the status line (editor rows 635 to 657, below the title bar and the
# muted-input notice) in the notice colour, #FF8977.
notice_pixels() {
    local shot="$work/status.png"
    window_geometry
    /usr/bin/import -window root "$shot" || return 1
    /usr/bin/convert "$shot" -crop "700x22+$((win_x + 25))+$((win_y + win_h - 670 + 635))" +repage \
        -format %c histogram:info:- | awk -F'[(),]' '$2 > 200 && $3 > 100 && $3 < 175 && $4 > 80 && $4 < 155 { n += $1 } END { print n + 0 }'
}
notice_shown() { [ "$(notice_pixels)" -ge 40 ]; }
notice_gone() { [ "$(notice_pixels)" -eq 0 ]; }

# connected PORT PEER: JACK lists PEER among PORT's connections.
connected() {
    local listing
    listing="$(timeout -k 1 5 jack_lsp -c 2>/dev/null)" || return 1
    awk -v port="$1" -v peer="   $2" '$0 == port { inside = 1; next } /^[^ ]/ { inside = 0 } inside && $0 == peer { found = 1 } END { exit !found }' <<<"$listing"
}
all_connected() {
    connected 'VORN XY:out_1' system:playback_1 && connected 'VORN XY:out_2' system:playback_2 \
        && connected system:capture_1 'VORN XY:in_1' && connected system:capture_2 'VORN XY:in_2'
}

step "no audio device: the status line says so, and a JACK server started later is connected"
stop_pid "${steps_pids[-1]}" # this test's jackd
unset 'steps_pids[-1]'
app_start 0.5
wait_until 20 "the no-device notice in the status line" notice_shown || fail "the status line does not say there is no audio device"
jack_start
wait_until 30 "the application connecting to the system ports" all_connected \
    || { jack_lsp -c >&2; fail "not connected to the system ports once JACK appeared"; }
wait_until 10 "the notice leaving the status line" notice_gone || fail "the no-device notice stayed with a device open"
app_quit TERM

steps_passed
