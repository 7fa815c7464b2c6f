#!/usr/bin/env bash
# Tempo sync through the built LV2 in a third-party host: jalv on jackd's dummy
# driver, headless, turns a rolling JACK transport (100 BPM in 4/4, and 200
# eighth notes a minute in 6/8) into song
# positions, which it sends only when the transport or the tempo changes. VORN
# XY stutters a steady tone; its plays must meet on the song's eighth notes
# with "Sync to Tempo" on (loaded as a state), and off them with it off. Every
# process it starts is stopped by its PID, also on failure.
#   jalv-sync.sh <directory holding VORN XY.lv2> <vorn_jalv_sync_probe>
set -euo pipefail
tag="jalv-sync"
source "$(dirname "$0")/../e2e/common.sh"
jack_private "$0" "$@"

lv2dir="$1"
probe="$2"
need jackd jack_wait jalv jack_lsp timeout unshare

# ctest gives the test 60 s (tests/host/CMakeLists.txt); it takes about 20.
steps_budget 50
steps_workdir
jalv_start "$lv2dir"

# play <on|off> <expected exit of the probe> [BPM METER]: jalv with the state,
# the song rolled and recorded, jalv stopped again.
play() {
    local sync="$1" expected="$2" bpm="${3:-100}" meter="${4:-4/4}" client="vorn$1${4:+${4/\//}}" rc=0
    bounded 10 "writing the state" "$probe" state "$work/state-$sync" "$sync" || fail "no state for jalv"
    rm -f "$work/stdin"
    mkfifo "$work/stdin"
    LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
        jalv -n "$client" -l "$work/state-$sync" urn:vorn:xy <"$work/stdin" >"$work/jalv-$sync.log" 2>&1 &
    local jalv=$!
    steps_pids+=("$jalv")
    exec 3>"$work/stdin"
    for port in audio_in_1 audio_in_2 audio_out_1; do
        wait_until 20 "jalv's port $client:$port appearing" port_listed "$client:$port" \
            || fail "jalv did not instantiate urn:vorn:xy"
    done
    echo "$tag: sync $sync, $bpm BPM in $meter:"
    bounded 25 "rolling the song with $probe" "$probe" run "$bpm" 4 "$client" "$meter" || rc=$?
    exec 3>&-
    stop_pid "$jalv"
    unset 'steps_pids[-1]'
    [ "$rc" -eq "$expected" ] || fail "sync $sync: the probe answered $rc, not $expected"
}

play on 0
play off 3
# In 6/8 JACK and LV2 count eighth notes: 200 of them a minute is the 4/4
# song's quarter at 100, and the plays must still meet on the eighths.
play on 0 200 6/8
echo "$tag: synced plays meet on the eighth notes of the JACK transport's song (4/4 and 6/8), unsynced ones do not"
steps_passed
