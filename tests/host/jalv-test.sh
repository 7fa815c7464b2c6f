#!/usr/bin/env bash
# The built LV2 in a third-party host: jalv on jackd's dummy driver, headless.
# Loads a saved state through jalv (touch on note 60), feeds a metronome and a
# looping note, records input and output, and checks that audio flows: dry
# while no note sounds, warped while it is held. Every process it starts is
# stopped by its PID, also on failure.
#   jalv-test.sh <directory holding VORN XY.lv2> <vorn_jalv_probe>
set -euo pipefail
lv2dir="$1"
probe="$2"

for tool in jackd jalv jack_lsp jack_connect jack_metro jack_midiseq jack_rec; do
    command -v "$tool" >/dev/null || { echo "jalv-test: $tool is missing (scripts/setup installs it)"; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
    exec 3>&- 2>/dev/null || true
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# A server of our own, so parallel runs and a user's JACK are left alone.
export JACK_DEFAULT_SERVER="vorn-test-$$"
export JACK_NO_START_SERVER=1
export LV2_PATH="$lv2dir"

wait_for_port() {
    for _ in $(seq 200); do
        jack_lsp 2>/dev/null | grep -qx "$1" && return 0
        sleep 0.1
    done
    echo "jalv-test: port $1 never appeared"; jack_lsp 2>/dev/null || true
    return 1
}

# Synchronous mode: every client finishes each cycle, so a slow machine
# cannot leave stale blocks in the recording.
jackd -n "$JACK_DEFAULT_SERVER" -S -r -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { echo "jalv-test: jackd did not start"; cat "$work/jackd.log"; exit 1; }

# A plug-in built with sanitizers needs their runtime loaded before it.
preload=""
for so in "$lv2dir"/*.lv2/*.so; do
    preload="$(ldd "$so" | awk '/lib(a|ub)san/ { print $3 }' | paste -sd: -)"
done

"$probe" state "$work/state"

# jalv quits when its stdin closes: hold a pipe open until cleanup.
mkfifo "$work/stdin"
LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    jalv -n vornx -l "$work/state" urn:vorn:xy <"$work/stdin" >"$work/jalv.log" 2>&1 &
pids+=($!)
exec 3>"$work/stdin"

for port in audio_in_1 audio_in_2 audio_out_1 audio_out_2 in; do
    wait_for_port "vornx:$port" || { cat "$work/jalv.log"; exit 1; }
done
jack_lsp -t vornx:in | grep -q "midi" || { echo "jalv-test: vornx:in is not a MIDI port"; exit 1; }
echo "jalv-test: jalv instantiated urn:vorn:xy; ports:"
jack_lsp | grep '^vornx:'

jack_metro -n metro -b 600 -f 440 -A 0.5 -D 80 >/dev/null 2>&1 &
pids+=($!)
jack_midiseq seq 48000 0 60 24000 >/dev/null 2>&1 &
pids+=($!)
wait_for_port metro:600_bpm
wait_for_port seq:out

jack_connect metro:600_bpm vornx:audio_in_1
jack_connect metro:600_bpm vornx:audio_in_2
jack_connect seq:out vornx:in

timeout 60 jack_rec -f "$work/recording.wav" -d 3 -b 16 metro:600_bpm vornx:audio_out_1 vornx:audio_out_2 >/dev/null
"$probe" compare "$work/recording.wav"
