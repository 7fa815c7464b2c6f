#!/usr/bin/env bash
# On stage through the built LV2 in a third-party host: jalv on jackd's dummy
# driver, headless, the JACK transport standing still. A MIDI clock at 100 BPM
# over JACK MIDI, with Start, must put the synced stutter's plays on the
# clock's eighth notes; a program change must switch the dry sound to a
# preset's. Every process it starts is stopped by its PID, also on failure.
#   jalv-stage.sh <directory holding VORN XY.lv2> <vorn_jalv_stage_probe>
set -euo pipefail
tag="jalv-stage"
source "$(dirname "$0")/../e2e/common.sh"
jack_private "$0" "$@"

lv2dir="$1"
probe="$2"
need jackd jack_wait jalv jack_lsp timeout unshare

# ctest gives the test 60 s (tests/host/CMakeLists.txt); it takes about 17.
steps_budget 50
steps_workdir
jalv_start "$lv2dir"

# play <synced|dry> <probe arguments...>: jalv with the state, the probe run, jalv stopped again.
play() {
    local kind="$1" client="vorn$1" rc=0
    shift
    bounded 10 "writing the state" "$probe" state "$work/state-$kind" "$kind" || fail "no state for jalv"
    rm -f "$work/stdin"
    mkfifo "$work/stdin"
    LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
        jalv -n "$client" -l "$work/state-$kind" urn:vorn:xy <"$work/stdin" >"$work/jalv-$kind.log" 2>&1 &
    local jalv=$!
    steps_pids+=("$jalv")
    exec 3>"$work/stdin"
    for port in audio_in_1 audio_in_2 audio_out_1 in; do
        wait_until 20 "jalv's port $client:$port appearing" port_listed "$client:$port" \
            || fail "jalv did not instantiate urn:vorn:xy"
    done
    echo "$tag: $*:"
    bounded 25 "running $probe $*" "$probe" "$@" "$client" || rc=$?
    exec 3>&-
    stop_pid "$jalv"
    unset 'steps_pids[-1]'
    [ "$rc" -eq 0 ] || fail "$*: the probe answered $rc"
}

play synced clock 100 7
play dry program 3
echo "$tag: the stutter's plays meet on the MIDI clock's eighth notes from Start; a program change selects a preset"
steps_passed
