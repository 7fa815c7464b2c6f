#!/usr/bin/env bash
# The built LV2's control output ports in jalv's console, headless on jackd's
# dummy driver, with no window open: a change the plug-in makes itself (the
# touch gate driven by MIDI notes, as a MIDI-learned control is) shows on the
# parameter's output port while the host's input port keeps its own value, and
# a value set on an input port shows on its output. Every process it starts is
# stopped by its PID, also on failure.
#   jalv-outputs.sh <directory holding VORN XY.lv2>
set -euo pipefail
tag="jalv-outputs"
source "$(dirname "$0")/../e2e/common.sh"
jack_private "$0" "$@"

lv2dir="$1"
need jackd jack_wait jalv jack_lsp jack_connect jack_disconnect jack_midiseq timeout unshare stdbuf

# ctest gives the test 60 s (tests/host/CMakeLists.txt); it takes about 4.
steps_budget 50
steps_workdir
jalv_start "$lv2dir"

# jalv quits when its stdin closes: hold a pipe open until cleanup. The touch
# gate follows note 60 (128 + 60).
mkfifo "$work/stdin"
# The log is opened for appending, so that emptying it between commands leaves
# whole lines.
LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    stdbuf -oL jalv -n vorno -c ccTouch=188 urn:vorn:xy <"$work/stdin" >>"$work/jalv.log" 2>&1 &
steps_pids+=($!)
exec 3>"$work/stdin"

for port in audio_out_1 in; do
    wait_until 20 "jalv's port vorno:$port appearing" port_listed "vorno:$port" || fail "jalv did not instantiate urn:vorn:xy"
done

# monitors_show <line>: jalv's "monitors" prints the output ports; asks until <line> is among them.
monitors_show() {
    : >"$work/jalv.log"
    echo monitors >&3
    grep -qxF "$1" "$work/jalv.log"
}
expect_monitor() {
    wait_until 10 "jalv's monitors showing \"$1\"" monitors_show "$1" \
        || { cat "$work/jalv.log"; fail "jalv's monitors did not show \"$1\" ($2)"; }
}
expect_monitor "ccTouch_out = 188.000000" "the value -c set"
expect_monitor "engage_out = 0.000000" "the gate before any note"

# A note 60 held for half of every second: the plug-in opens and closes its gate.
jack_midiseq seq 48000 0 60 24000 >"$work/seq.log" 2>&1 &
steps_pids+=($!)
wait_until 10 "jack_midiseq's port appearing" port_listed seq:out || fail "no MIDI sequencer"
bounded 5 "connecting seq:out vorno:in" jack_connect seq:out vorno:in || fail "cannot connect the sequencer"
expect_monitor "engage_out = 1.000000" "the gate a held note opened"
expect_monitor "engage_out = 0.000000" "the gate the note's end closed"
bounded 5 "disconnecting seq:out vorno:in" jack_disconnect seq:out vorno:in || fail "cannot disconnect the sequencer"

# The host's own input port kept the value it had: the output is the plug-in's.
: >"$work/jalv.log"
echo controls >&3
wait_until 10 "jalv's controls listing engage" grep -qxF "engage = 0.000000" "$work/jalv.log" \
    || { cat "$work/jalv.log"; fail "the engage input port changed"; }

# A value set on an input port is in force, and its output shows it.
echo "set mode 3" >&3
expect_monitor "mode_out = 3.000000" "the mode the console set"
echo "$tag: the output ports show the gate MIDI drives and the mode the console set"
steps_passed
