#!/usr/bin/env bash
# The built LV2 in Debian's Audacity 3.2, under Xvfb, driven through its
# scripting pipe (mod-script-pipe) as a script drives it: imports the guitar
# clip, applies VORN XY with Engage on and Mode at Stutter, exports, and checks
# the export against what the command-line renderer gives for the same
# settings. Every process it starts is stopped by its PID, also on failure.
# Skips (77) where Audacity is not installed.
#   audacity-test.sh <directory holding VORN XY.lv2> <vorn-xy-render> <clip.wav>
set -euo pipefail
tag="audacity"
if ! command -v audacity >/dev/null; then
    echo "SKIP: audacity not installed (scripts/setup installs it)"
    exit 77
fi
source "$(dirname "$0")/../e2e/common.sh"
jack_private "$0" "$@"
# Audacity's pipe has a fixed name under /tmp: a /tmp of the test's own where
# the namespace allows it, so that no other Audacity meets it (the work folder
# goes with it; a failure prints the ends of its logs). Audacity's plug-in
# scanner talks to it over the loopback network, down in a new namespace.
if [[ "$VORN_JACK_PRIVATE" == namespace* ]]; then
    mount -t tmpfs -o mode=1777 vorn-tmp /tmp && mkdir -m 1777 /tmp/.X11-unix
    PATH="$PATH:/usr/sbin:/sbin" ip link set lo up || { echo "$tag: cannot bring up the loopback (package iproute2)"; exit 1; }
fi

lv2dir="$(readlink -f "$1")"
render="$(readlink -f "$2")"
clip="$(readlink -f "$3")"
here="$(cd "$(dirname "$0")" && pwd)"
need Xvfb xdotool python3 timeout base64

# ctest gives the test 90 s (tests/host/CMakeLists.txt); it takes about 12.
steps_budget 80
steps_workdir
home="$work/home"
pipe_in="/tmp/audacity_script_pipe.to.$(id -u)"
mkdir -p "$home/.config/audacity" "$home/.lv2" "$work/audacity-temp"
ln -s "$lv2dir/VORN XY.lv2" "$home/.lv2/"
unset WAYLAND_DISPLAY

# The scripting module enabled (Audacity enables a module only at the date it
# recorded for the file), no welcome dialog, a temporary folder of the test's
# own (or the next start offers to recover this one's project), and WAV
# exports as 32-bit float, so no dither touches the comparison.
module=/usr/lib/audacity/modules/mod-script-pipe.so
[ -f "$module" ] || fail "no $module (package audacity)"
cat >"$home/.config/audacity/audacity.cfg" <<CFG
PrefsVersion=1.1.1r1
[GUI]
ShowSplashScreen=0
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe=$module
[ModuleDateTime]
mod-script-pipe=$(date -r "$module" +%Y-%m-%dT%H:%M:%S)
[Version]
Major=3
Minor=2
Micro=4
[Directories]
TempDir=$work/audacity-temp
[FileFormats]
ExportFormat_SF1=65542
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
CFG

xvfb_start

# The effect's stored controls, as a user leaves them in the effect's window:
# Audacity 3.2 takes an LV2 effect's settings from there only (it ignores
# parameters given on the command). Engage on, Mode 2 (Stutter), the rest at
# their defaults.
params=""
while read -r key value; do
    params+="${params:+ }$key=\"$value\""
done <<'VALUES'
Free_Wheeling 0
Enabled 1
X___Speed 0.5
Y___Depth 0.75
Time___Slice_(ms) 180
Feedback 0.25
Dirt 0.1
Tone 0.65
Mix 0.75
Output_(dB) 0
Mode 2
Engage___Touch 1
Invert_Touch 0
ccX -1
ccY -1
Touch_MIDI_assignment -1
Sync_to_Tempo 0
Sync_Division 4
VALUES
group="pluginsettings/base64\\:$(printf 'Effect_LV2_VORN_VORN XY' | base64 -w0 | sed 's/=/\\=/g')"
settings="$home/.config/audacity/pluginsettings.cfg"

# Writes the controls anew (Audacity may have rewritten the file on its way out).
store_settings() {
    python3 - "$settings" "$group" "$params" <<'PY2'
import os, sys
path, group, params = sys.argv[1:]
lines = open(path).read().splitlines() if os.path.exists(path) else ["pluginsettingsversion=1.0"]
kept, inside = [], False
for line in lines:
    if line.startswith("["):
        inside = line.startswith("[" + group)
    if not inside:
        kept.append(line)
kept += ["[%s/private/FactoryDefaults]" % group, "Initialized=1",
         "[%s/private/CurrentSettings]" % group, "Parameters=" + params]
open(path, "w").write("\n".join(kept) + "\n")
PY2
}

# A start that finds plug-ins to register runs a scanner, a process of its own
# that loads the scripting module too and makes the pipe anew: that Audacity
# never answers on its pipe. So a first start only registers the plug-ins, and
# the commands go to the next one. A client opens the pipe once Audacity waits
# on it and has settled after showing its window: one that opens it sooner is
# never answered here.
audacity_start() {
    store_settings
    rm -f /tmp/audacity_script_pipe.*
    rm -rf "$work/audacity-temp"/*
    HOME="$home" audacity >>"$work/audacity.log" 2>&1 &
    app_pid=$!
    wait_until 30 "Audacity's scripting pipe appearing" test -p "$pipe_in" || fail "Audacity opened no scripting pipe"
}
audacity_waiting() {
    grep -qx wait_for_partner /proc/"$app_pid"/task/*/wchan 2>/dev/null
}
audacity_answering() {
    wait_until 30 "Audacity's window appearing" xdotool search --name '^Audacity$' && sleep 3 \
        && wait_until 20 "Audacity waiting on its pipe" audacity_waiting \
        && timeout -k 1 10 python3 "$here/audacity-pipe.py" "Help: Command=Help" >>"$work/pipe.log" 2>&1
}

audacity_start
wait_until 30 "Audacity registering VORN XY" grep -qxF "Path=urn:vorn:xy" "$home/.config/audacity/pluginregistry.cfg" \
    || fail "Audacity did not register the LV2"
sleep 2
stop_pid "$app_pid"
app_pid=""
for attempt in 1 2; do
    audacity_start
    audacity_answering && break
    echo "$tag: start $attempt after registering: Audacity does not answer on its pipe"
    stop_pid "$app_pid"
    app_pid=""
    [ "$attempt" -lt 2 ] || fail "Audacity never answered on its pipe"
done

wait_until 20 "Audacity waiting on its pipe again" audacity_waiting || fail "Audacity stopped listening on its pipe"
bounded 40 "importing, applying VORN XY and exporting through the pipe" python3 "$here/audacity-pipe.py" \
    "Import2: Filename=$clip" "SelectAll:" "VornXy:" "Export2: Filename=$work/audacity.wav NumChannels=1" \
    >>"$work/pipe.log" 2>&1 || fail "Audacity's pipe did not do the steps"
stop_pid "$app_pid"
app_pid=""

bounded 20 "rendering with $render" "$render" "$clip" "$work/render.wav" --set engage=1 --set mode=2 \
    >"$work/render.log" 2>&1 || fail "the renderer failed"

python3 - "$clip" "$work/render.wav" "$work/audacity.wav" "$here/../ardour" <<'PY' || fail "Audacity's export differs from the renderer's"
import math, sys
sys.path.insert(0, sys.argv[4])
from sessiontool import read_wav
_, (dry,) = read_wav(sys.argv[1])
_, (ref,) = read_wav(sys.argv[2])
rate, (got,) = read_wav(sys.argv[3])
worst = max(abs(a - b) for a, b in zip(ref, got))
wet = math.sqrt(sum((a - b) ** 2 for a, b in zip(ref, dry)) / len(dry))
print("audacity: %d frames at %d Hz (renderer %d); largest difference from the renderer %.2g;"
      " the warp moved the clip by %.3f RMS" % (len(got), rate, len(ref), worst, wet))
sys.exit(0 if len(got) == len(ref) and worst < 1e-4 and wet > 0.01 else 1)
PY
echo "$tag: Audacity's VORN XY (Engage on, Mode Stutter) gives the renderer's sound"
steps_passed
