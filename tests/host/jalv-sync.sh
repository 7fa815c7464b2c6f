#!/usr/bin/env bash
# Tempo sync through the built LV2 in a third-party host: jalv on jackd's dummy
# driver, headless, turns a rolling JACK transport (100 BPM, 4/4) into song
# positions, which it sends only when the transport or the tempo changes. VORN
# XY stutters a steady tone; its plays must meet on the song's eighth notes
# with "Sync to Tempo" on (loaded as a state), and off them with it off. Every
# process it starts is stopped by its PID, also on failure.
#   jalv-sync.sh <directory holding VORN XY.lv2> <vorn_jalv_sync_probe>
set -euo pipefail
tag="jalv-sync"
source "$(dirname "$0")/../jack-steps.sh"
jack_private "$0" "$@"

lv2dir="$1"
probe="$2"

for tool in jackd jalv jack_lsp timeout unshare; do
    command -v "$tool" >/dev/null || { echo "$tag: $tool is missing (scripts/setup installs it)"; exit 1; }
done

# ctest gives the test 60 s (tests/host/CMakeLists.txt); it takes about 15.
steps_budget 50

work="$(mktemp -d)"
pids=()
cleanup() {
    exec 3>&- 2>/dev/null || true
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop_pid "${pids[i]}"
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "$tag: FAIL: $*"
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
    done
    exit 1
}

export JACK_DEFAULT_SERVER="vorn-sync-$$"
export JACK_NO_START_SERVER=1
export LV2_PATH="$lv2dir"
export DISPLAY=":none"
echo "$tag: JACK server $JACK_DEFAULT_SERVER, IPC: $VORN_JACK_PRIVATE"

port_listed() {
    local ports
    ports="$(timeout -k 1 5 jack_lsp 2>/dev/null)" && grep -qxF "$1" <<<"$ports"
}

jackd -n "$JACK_DEFAULT_SERVER" -S -r -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
wait_until 15 "jackd starting" jack_lsp || fail "jackd did not start"

preload=""
for so in "$lv2dir"/*.lv2/*.so; do
    preload="$(ldd "$so" | awk '/lib(a|ub)san/ { print $3 }' | paste -sd: -)"
done

# play <on|off> <expected exit of the probe>: jalv with the state, the song
# rolled and recorded, jalv stopped again.
play() {
    local sync="$1" expected="$2" client="vorn$1" rc=0
    bounded 10 "writing the state" "$probe" state "$work/state-$sync" "$sync" || fail "no state for jalv"
    rm -f "$work/stdin"
    mkfifo "$work/stdin"
    LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
        jalv -n "$client" -l "$work/state-$sync" urn:vorn:xy <"$work/stdin" >"$work/jalv-$sync.log" 2>&1 &
    local jalv=$!
    pids+=("$jalv")
    exec 3>"$work/stdin"
    for port in audio_in_1 audio_in_2 audio_out_1; do
        wait_until 20 "jalv's port $client:$port appearing" port_listed "$client:$port" \
            || fail "jalv did not instantiate urn:vorn:xy"
    done
    echo "$tag: sync $sync:"
    bounded 25 "rolling the song with $probe" "$probe" run 100 4 "$client" || rc=$?
    exec 3>&-
    stop_pid "$jalv"
    unset 'pids[-1]'
    [ "$rc" -eq "$expected" ] || fail "sync $sync: the probe answered $rc, not $expected"
}

play on 0
play off 3
echo "$tag: PASS: synced plays meet on the eighth notes of the JACK transport's song, unsynced ones do not"
