#!/usr/bin/env bash
# The built LV2's control ports driven from jalv's console, headless on jackd's
# dummy driver, as a pedalboard built on jalv drives it: `-c output=-24` at the
# start, then the console's `set output 0`, and the sound follows (the level of
# the dry metronome at the output, -24 dB, then 0 dB); the console's `controls`
# shows the values, and a factory preset sets the ports it holds. Every process
# it starts is stopped by its PID, also on failure.
#   jalv-ports.sh <directory holding VORN XY.lv2>
set -euo pipefail
tag="jalv-ports"
source "$(dirname "$0")/../e2e/common.sh"
jack_private "$0" "$@"

lv2dir="$1"
here="$(cd "$(dirname "$0")" && pwd)"
need jackd jack_wait jalv jack_lsp jack_connect jack_metro jack_rec timeout unshare stdbuf python3

# ctest gives the test 60 s (tests/host/CMakeLists.txt); it takes about 6.
steps_budget 50
steps_workdir
jalv_start "$lv2dir"

# jalv quits when its stdin closes: hold a pipe open until cleanup.
mkfifo "$work/stdin"
LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    stdbuf -oL jalv -n vornp -c output=-24 -c mode=2 urn:vorn:xy <"$work/stdin" >"$work/jalv.log" 2>&1 &
steps_pids+=($!)
exec 3>"$work/stdin"

for port in audio_in_1 audio_in_2 audio_out_1; do
    wait_until 20 "jalv's port vornp:$port appearing" port_listed "vornp:$port" || fail "jalv did not instantiate urn:vorn:xy"
done

# console <command> <line it must print>
console() {
    echo "$1" >&3
    wait_until 10 "jalv printing \"$2\" after \"$1\"" grep -qxF "$2" "$work/jalv.log" \
        || { cat "$work/jalv.log"; fail "jalv's console did not show \"$2\" after \"$1\""; }
}
console controls "output = -24.000000"
grep -qxF "mode = 2.000000" "$work/jalv.log" || fail "-c mode=2 did not reach the mode port"

jack_metro -n metro -b 600 -f 440 -A 0.5 -D 80 >"$work/metro.log" 2>&1 &
steps_pids+=($!)
wait_until 10 "jack_metro's port appearing" port_listed metro:600_bpm || fail "no metronome"
for connection in "metro:600_bpm vornp:audio_in_1" "metro:600_bpm vornp:audio_in_2"; do
    # shellcheck disable=SC2086
    bounded 5 "connecting $connection" jack_connect $connection || fail "cannot connect $connection"
done

# Three seconds: -24 dB, then the console sets 0 dB about half-way.
{ sleep 1.5 && echo "set output 0" >&3; } &
steps_pids+=($!)
bounded 15 "recording 3 s with jack_rec" \
    jack_rec -f "$work/recording.wav" -d 3 -b 16 metro:600_bpm vornp:audio_out_1 >"$work/rec.log" || fail "no recording"

python3 - "$work/recording.wav" "$here/../ardour" <<'PY' || fail "the output level does not follow the output port"
import math, sys
sys.path.insert(0, sys.argv[2])
from sessiontool import read_wav
rate, (dry, out) = read_wav(sys.argv[1])
span = rate // 10  # one metronome period
levels = []
for start in range(0, len(dry) - span, span):
    d = math.sqrt(sum(v * v for v in dry[start:start + span]) / span)
    o = math.sqrt(sum(v * v for v in out[start:start + span]) / span)
    if d > 0.05:
        levels.append(20 * math.log10(max(o, 1e-9) / d))
print("jalv-ports: output/input per 0.1 s (dB): " + " ".join("%.1f" % l for l in levels))
low = [l for l in levels if abs(l + 24) < 1.0]
unity = [l for l in levels if abs(l) < 0.5]
# The first periods at -24 dB, the last ones at 0 dB, and at most one in between.
first_unity = next((i for i, l in enumerate(levels) if abs(l) < 0.5), len(levels))
ok = len(low) >= 5 and len(unity) >= 5 and all(abs(l + 24) < 1.0 for l in levels[:first_unity - 1]) \
    and all(abs(l) < 0.5 for l in levels[first_unity:])
sys.exit(0 if ok else 1)
PY

console controls "output = 0.000000"

# A factory preset ("3. Broken arcade") carries port values: jalv sets the ports.
console "preset urn:vorn:xy:factory3" "mode = 2.000000"
console controls "window = 95.000000"
echo "$tag: jalv's -c and console set the ports by symbol, the sound follows, a preset sets its ports"
steps_passed
