#!/usr/bin/env bash
# The built LV2 in a third-party host: jalv on jackd's dummy driver, headless.
# Loads a saved state through jalv (touch on note 60), feeds a metronome and a
# looping note, records input and output, and checks that audio flows: dry
# while no note sounds, warped while it is held. Every process it starts is
# stopped by its PID, also on failure.
#   jalv-test.sh <directory holding VORN XY.lv2> <vorn_jalv_probe>
set -euo pipefail
tag="jalv-test"
source "$(dirname "$0")/../e2e/common.sh"
jack_private "$0" "$@"

lv2dir="$1"
probe="$2"
need jackd jack_wait jalv jack_lsp jack_connect jack_metro jack_midiseq jack_rec timeout unshare

# ctest gives the test 120 s (tests/host/CMakeLists.txt); it takes about 5.
steps_budget 80
steps_workdir
jalv_start "$lv2dir"

bounded 15 "writing the state with $probe" "$probe" state "$work/state" || fail "no state for jalv"

# jalv quits when its stdin closes: hold a pipe open until cleanup.
mkfifo "$work/stdin"
LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    jalv -n vornx -l "$work/state" urn:vorn:xy <"$work/stdin" >"$work/jalv.log" 2>&1 &
steps_pids+=($!)
exec 3>"$work/stdin"

for port in audio_in_1 audio_in_2 audio_out_1 audio_out_2 in; do
    wait_until 20 "jalv's port vornx:$port appearing" port_listed "vornx:$port" || fail "jalv did not instantiate urn:vorn:xy"
done
types="$(bounded 5 "listing vornx:in's type" jack_lsp -t vornx:in)" || fail "cannot list vornx:in"
grep -q "midi" <<<"$types" || fail "vornx:in is not a MIDI port"
echo "$tag: jalv instantiated urn:vorn:xy; ports:"
bounded 5 "listing the ports" jack_lsp | grep '^vornx:'

jack_metro -n metro -b 600 -f 440 -A 0.5 -D 80 >"$work/metro.log" 2>&1 &
steps_pids+=($!)
jack_midiseq seq 48000 0 60 24000 >"$work/seq.log" 2>&1 &
steps_pids+=($!)
wait_until 10 "jack_metro's port appearing" port_listed metro:600_bpm || fail "no metronome"
wait_until 10 "jack_midiseq's port appearing" port_listed seq:out || fail "no MIDI sequencer"

for connection in "metro:600_bpm vornx:audio_in_1" "metro:600_bpm vornx:audio_in_2" "seq:out vornx:in"; do
    # shellcheck disable=SC2086
    bounded 5 "connecting $connection" jack_connect $connection || fail "cannot connect $connection"
done

# Three seconds of audio; the rest is room for a busy machine.
bounded 15 "recording 3 s with jack_rec" \
    jack_rec -f "$work/recording.wav" -d 3 -b 16 metro:600_bpm vornx:audio_out_1 vornx:audio_out_2 >"$work/rec.log" \
    || fail "no recording"
bounded 15 "comparing the recording" "$probe" compare "$work/recording.wav" || fail "the recording does not show the warp"
steps_passed
