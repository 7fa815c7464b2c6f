#!/usr/bin/env bash
# VORN XY in Debian's Ardour 7.3, headless: for a mono and a stereo track, each
# with the VST3 and with the LV2, builds a session (the demo clip on the track,
# Engage and X automated, a few settings changed), exports it, compares the
# export with the clip (the VST3's Engage steps act at their samples), then
# reopens the session and checks what it kept: controllers from a MIDI track on
# channels 16 and 1 move the learned X (the VST3's X control follows, the LV2's
# output port "Current X / Speed" shows it); for the VST3, a user preset saved
# and chosen again loads without hanging Ardour and shows its values; for the
# LV2, a factory preset from Ardour's list loads and a program change from a
# MIDI track then selects another. In a song at 96 BPM, the VST3 and the LV2 stutter in time with it:
# the export's plays start on the eighth notes with "Sync to Tempo" on, and off
# them with it off. A session saved with the LV2 of 0.1.1 (tests/data) still
# opens with its sound.
#
#   ardour-test.sh VST3_BUNDLE LV2_BUNDLE CLIP.wav
#
# Every case has its own HOME (Ardour's settings, plug-in cache and search
# folders) in a temporary folder, so parallel runs never meet. Ardour's "None
# (Dummy)" backend needs no audio device and no server.
set -u

vst3_bundle=$(readlink -f "$1")
lv2_bundle=$(readlink -f "$2")
clip=$(readlink -f "$3")
here=$(cd "$(dirname "$0")" && pwd)

for tool in ardour7-lua ardour7-export python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool not installed (scripts/setup installs ardour)"
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-ardour.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

# The plug-ins must not reach a display that belongs to someone else: with no
# DISPLAY the framework tries ":0.0", and a test's Xvfb there that quits takes
# Ardour down with it. A display that never exists keeps them headless.
export DISPLAY=:65533
unset WAYLAND_DISPLAY

# Runs one step of a case, its output kept in the case's log; a step gets
# ${STEP_TIMEOUT} seconds (each takes a few here).
STEP_TIMEOUT=${STEP_TIMEOUT:-40}
step() {
    local case=$1; shift
    HOME="$work/$case/home" timeout "$STEP_TIMEOUT" "$@" >>"$work/$case/log" 2>&1
    local rc=$?
    [ $rc -eq 0 ] || echo "step failed ($rc): $*" >>"$work/$case/log"
    return $rc
}

run_case() {
    local case=$1 layout=${1%-*} format=${1#*-}
    local home="$work/$case/home" session="$work/$case/$case"
    mkdir -p "$home/.config/ardour7" "$home/.vst3" "$home/.lv2"
    cat >"$home/.config/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="processor-usage" value="1"/>
  </Config>
</Ardour>
EOF
    if [ "$format" = vst3 ]; then
        # A copy dated a minute back: Ardour trusts its scan cache only while the
        # module is older than the cache file in whole seconds (libs/ardour's
        # vst3_valid_cache_file), so a bundle linked within the second of the
        # scan was taken as changed and Ardour listed no VORN XY at all.
        cp -R "$vst3_bundle" "$home/.vst3/"
        find "$home/.vst3/$(basename "$vst3_bundle")" -exec touch -h -d '-1 minute' {} +
        # Ardour takes a VST3 only from its scan cache, keyed by the bundle's path.
        LD_LIBRARY_PATH=/usr/lib/ardour7 step "$case" \
            /usr/lib/ardour7/ardour-vst3-scanner "$home/.vst3/$(basename "$vst3_bundle")" || return 1
    else
        ln -s "$lv2_bundle" "$home/.lv2/"
    fi

    if [ "$layout" = old ]; then
        # A session saved with the LV2 before its parameters were control ports.
        session="$work/$case/mono-lv2"
        cp -r "$here/../data/ardour-0.1.1-lv2/mono-lv2" "$session"
        step "$case" python3 "$here/sessiontool.py" add-clip "$session" "$clip" || return 1
        step "$case" flock "$work/export.lock" \
            timeout 25 ardour7-export -b float -o "$work/$case/export.wav" "$session" mono-lv2 || return 1
        step "$case" ardour7-lua "$here/reopen-save.lua" "$session" mono-lv2 || return 1
        step "$case" python3 "$here/sessiontool.py" check-old "$session" "$work/$case/export.wav"
        return
    fi
    step "$case" ardour7-lua "$here/build-session.lua" "$session" "$layout" "$format" || return 1
    step "$case" python3 "$here/sessiontool.py" add-clip "$session" "$clip" || return 1
    # Ardour 7.3's export now and then hangs for good before its first block (the
    # main thread waits on the butler: Session::start_audio_export ->
    # Butler::wait_until_finished; seen in about one export in twenty on a loaded
    # machine, with either format, less often when the exports take turns);
    # started again, it goes through.
    local attempt rc
    for attempt in 1 2 3; do
        STEP_TIMEOUT=120 step "$case" flock "$work/export.lock" \
            timeout 25 ardour7-export -b float -o "$work/$case/export.wav" "$session" "$case"
        rc=$?
        [ $rc -eq 124 ] || break
        echo "export hung in Ardour (attempt $attempt)" >>"$work/$case/log"
    done
    [ $rc -eq 0 ] || return 1
    if [ "$layout" = tempo ]; then
        step "$case" python3 "$here/sessiontool.py" grid "$session" "$work/$case/export.wav"
        return
    fi
    step "$case" python3 "$here/sessiontool.py" compare "$session" "$work/$case/export.wav" || return 1
    step "$case" ardour7-lua "$here/check-session.lua" "$session" "$case" "$format" || return 1
    step "$case" python3 "$here/sessiontool.py" check-state "$session" "$work/$case/log" "$format" || return 1
}

failed=0
echo "LV2 description:"
python3 "$here/sessiontool.py" check-ttl "$lv2_bundle" | sed 's/^/    /'
[ "${PIPESTATUS[0]}" -eq 0 ] || failed=1

cases=(mono-vst3 mono-lv2 stereo-vst3 stereo-lv2 tempo-vst3 tempo-lv2 old-lv2)
for case in "${cases[@]}"; do
    mkdir -p "$work/$case"
    run_case "$case" &
    pids+=($!)
done

for i in "${!cases[@]}"; do
    if wait "${pids[$i]}"; then
        echo "PASS ${cases[$i]}"
    else
        echo "FAIL ${cases[$i]}"
        failed=1
    fi
    sed 's/^/    /' "$work/${cases[$i]}/log" | grep -v '^    $' | grep -Ev 'Reasonable Synth|Butler drops|direct dispatch|Exporting Audio'
done
pids=()
exit $failed
