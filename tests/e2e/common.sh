# shellcheck shell=bash
# Sourced (bash) by the tests that run built programs among servers of their
# own: the standalone on a virtual X display, jalv on JACK's dummy driver.
#
# The script sets `tag` (its name in messages), then calls
#   jack_private "$0" "$@"      first thing, where it runs a JACK server
#   steps_budget SECONDS        its whole time, well inside ctest's limit
#   steps_workdir               a work folder, kept with its logs on failure
#   xvfb_start, jack_start      servers of its own
#   app_use BINARY, app_start, app_quit ...   the built standalone
#   steps_passed                last, once every check held
# Every process started through these steps is stopped by PID on the way out,
# also on failure, and every step is bounded in time.
#
# Every JACK server on a machine, whatever its name, shares one SysV semaphore
# (the lock of JACK's shared-memory registry) and the registry files in
# /dev/shm; one server starting or dying while another starts can stall it.
# And the framework opens X display :0 when DISPLAY is unset, which may be
# another test's Xvfb that vanishes mid-run. jack_private re-runs the calling
# script in IPC, mount and network namespaces of its own, with an empty
# /dev/shm and /tmp/.X11-unix (so neither JACK servers nor X displays of others
# are seen, nor its own by others), where the kernel allows it (as root, or as
# a user through a user namespace); elsewhere the test goes on with only a
# server name of its own and says so.
#
# `bounded` and `wait_until` stop a step that outlives its own bound or the
# test's whole budget, and name it, so a stuck step is reported instead of
# ctest killing a script that printed nothing.

work=""
app_pid=""      # the program under test; stopped first on the way out
steps_pids=()   # the servers and tools; stopped last-started first
steps_ok=0

jack_private() {
    if [ -n "${VORN_JACK_PRIVATE:-}" ]; then
        return 0
    fi
    local fresh_shm='mount -t tmpfs -o mode=1777 vorn-shm /dev/shm && mkdir -p /tmp/.X11-unix \
        && mount -t tmpfs -o mode=1777 vorn-x11 /tmp/.X11-unix'
    local how
    for how in "" "--user --map-root-user"; do
        # shellcheck disable=SC2086
        if unshare $how --ipc --mount --net --propagation private sh -c "$fresh_shm" 2>/dev/null; then
            export VORN_JACK_PRIVATE="namespace${how:+ (user namespace)}"
            # unshare and sh exec in turn: the test keeps its PID, so ctest's
            # timeout still reaches it.
            # shellcheck disable=SC2086
            exec unshare $how --ipc --mount --net --propagation private \
                sh -c "$fresh_shm && exec bash \"\$0\" \"\$@\"" "$@"
        fi
    done
    export VORN_JACK_PRIVATE="shared"
    echo "$tag: no private IPC namespace allowed here; sharing the machine's JACK registry"
}

steps_budget() {
    steps_deadline=$((SECONDS + $1))
}

# Seconds left for a step that asks for $1, or nothing once the budget is spent.
step_seconds() {
    local left=$((steps_deadline - SECONDS))
    [ "$left" -gt 0 ] || return 1
    echo $(($1 < left ? $1 : left))
}

# bounded SECONDS WHAT COMMAND...: runs COMMAND for at most SECONDS (and
# never past the budget); says which step ran out of time.
bounded() {
    local want="$1" what="$2" secs rc=0
    shift 2
    secs="$(step_seconds "$want")" || {
        echo "$tag: out of time before: $what" >&2
        return 124
    }
    timeout -k 2 "$secs" "$@" || rc=$?
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
        echo "$tag: $what: no result within ${secs}s" >&2
    fi
    return "$rc"
}

# wait_until SECONDS WHAT COMMAND...: retries COMMAND every 0.1 s until it
# succeeds; says what never happened. A command is bounded to 5 s a try; a
# shell function must bound what it runs itself.
wait_until() {
    local want="$1" what="$2" secs end
    shift 2
    secs="$(step_seconds "$want")" || {
        echo "$tag: out of time before: $what" >&2
        return 124
    }
    end=$((SECONDS + secs))
    while [ "$SECONDS" -lt "$end" ]; do
        if declare -F "$1" >/dev/null; then
            "$@" >/dev/null 2>&1 && return 0
        else
            timeout -k 1 5 "$@" >/dev/null 2>&1 && return 0
        fi
        sleep 0.1
    done
    echo "$tag: $what: not within ${secs}s" >&2
    return 124
}

# stop_pid PID: SIGTERM, and SIGKILL after 3 s, so a stuck process cannot
# hold up the way out.
stop_pid() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 30); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# need COMMAND...: each must be installed.
need() {
    local needed
    for needed in "$@"; do
        command -v "$needed" >/dev/null || { echo "$tag: $needed is missing (scripts/setup installs it)"; exit 1; }
    done
}

# A work folder of its own; removed when the test passes, kept with its logs
# when it fails.
steps_workdir() {
    work="$(mktemp -d "${TMPDIR:-/tmp}/vorn-$tag.XXXXXX")"
    trap steps_cleanup EXIT
    trap 'exit 130' INT TERM
}

steps_cleanup() {
    local i
    stop_pid "$app_pid"
    for ((i = ${#steps_pids[@]} - 1; i >= 0; i--)); do
        stop_pid "${steps_pids[i]}"
    done
    if [ "$steps_ok" -eq 1 ]; then
        rm -rf "$work"
    else
        echo "$tag: logs kept in $work" >&2
    fi
}

steps_passed() {
    steps_ok=1
    echo "$tag: all checks passed"
}

# fail MESSAGE: says what went wrong with the end of every log, and ends the test.
fail() {
    local log
    echo "$tag: FAIL: $*" >&2
    for log in "${work:-/nonexistent}"/*.log; do
        [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}

step() { echo "== $*"; }

xdo() { bounded 10 "xdotool $*" xdotool "$@"; }

# A virtual X display that Xvfb chooses free itself; exports DISPLAY.
#   xvfb_start [screen size, 1280x1024 unless given]
xvfb_start() {
    Xvfb -displayfd 3 -screen 0 "${1:-1280x1024}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    steps_pids+=("$xvfb_pid")
    wait_until 15 "Xvfb choosing a display" xvfb_answered || fail "Xvfb did not start"
    [ -s "$work/display" ] || fail "Xvfb exited without a display"
    export DISPLAY=":$(cat "$work/display")"
}
xvfb_answered() { [ -s "$work/display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; }

# A JACK server of this test's own on the dummy driver. Synchronous: every
# client finishes each cycle, so a slow machine leaves no stale blocks in a
# recording.
# jalv_start DIR: for a test of the LV2 bundles in DIR in jalv, headless, on a
# JACK server of the test's own; sets `preload`, what jalv must preload.
jalv_start() {
    export LV2_PATH="$1"
    # Headless: the framework opens display :0 when DISPLAY is unset, and that
    # may be another test's Xvfb. A name that cannot be parsed opens none.
    export DISPLAY=":none"
    jack_start
    preload="$(lv2_preload "$1")"
}

jack_start() {
    export JACK_DEFAULT_SERVER="vorn-$tag-$$" JACK_NO_START_SERVER=1
    echo "$tag: JACK server $JACK_DEFAULT_SERVER, IPC: ${VORN_JACK_PRIVATE:-shared}"
    jackd -n "$JACK_DEFAULT_SERVER" -S -r -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
    steps_pids+=($!)
    bounded 20 "jackd starting" jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 15 >>"$work/jackd.log" 2>&1 \
        || fail "jackd did not start"
}

# Never reach, or start, an audio server of anyone else's, nor open the
# machine's sound devices: a server name that is never started and an ALSA
# configuration of its own with no devices.
no_audio_devices() {
    export JACK_DEFAULT_SERVER="vorn-$tag-$$" JACK_NO_START_SERVER=1
    printf 'pcm.null { type null }\nctl.null { type hw card 0 }\n' >"$work/alsa.conf"
    export ALSA_CONFIG_PATH="$work/alsa.conf"
}

# sanitizer_runtimes FILE: the sanitizer runtimes FILE links, as an LD_PRELOAD
# list (empty for a plain build). An uninstrumented program that loads an
# instrumented library needs them loaded before everything else.
sanitizer_runtimes() {
    ldd "$1" | awk '/lib(a|ub)san/ { print $3 }' | paste -sd: -
}

# port_listed PORT: JACK lists it. The listing first, then the search: grep -q
# quitting early would fail the pipe under pipefail.
port_listed() {
    local ports
    ports="$(timeout -k 1 5 jack_lsp 2>/dev/null)" && grep -qxF "$1" <<<"$ports"
}

# lv2_preload DIR: what a host must preload for the LV2 bundles in DIR (an
# instrumented plug-in needs the sanitizer runtimes loaded first).
lv2_preload() {
    local so list=""
    for so in "$1"/*.lv2/*.so; do
        list="$(sanitizer_runtimes "$so")"
    done
    echo "$list"
}

# app_use BINARY: the standalone under test, with a private HOME, so its
# settings file is $settings. Its LD_PRELOAD list is app_preload (a test may
# append to it).
#
# A sanitized build: the framework loads libX11 itself and unloads it at exit,
# so the leak checker no longer sees the library's data, from which Xlib's
# caches for the life of the process are reached, and reports them as lost.
# Loaded from the start, libX11 stays.
app_use() {
    local x11
    app="$1"
    export HOME="$work/home"
    settings="$HOME/.config/VORN XY.settings"
    mkdir -p "$HOME/.config"
    app_preload="$(sanitizer_runtimes "$app")"
    if [ -n "$app_preload" ]; then
        x11="$(ldd "$app" | awk '/libX11\.so/ { print $3 }')"
        # awk reads to the end: quitting early would fail ldconfig's pipe under pipefail.
        # ldconfig lives in /sbin, which an ordinary user's PATH lacks.
        [ -n "$x11" ] || x11="$("$(command -v ldconfig || echo /sbin/ldconfig)" -p | awk '/libX11\.so\.6 / && !x11 { x11 = $NF } END { print x11 }')"
        app_preload="$app_preload:$x11"
    fi
}

# shows_window TITLE: true once a visible window's title matches the pattern;
# its id in `shown`.
shows_window() {
    shown="$(timeout -k 1 5 xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)"
    [ -n "$shown" ]
}

# app_start SETTLE [VAR=VALUE...]: starts the application (output appended to
# $work/app.log), waits for its window (id in `window`), then SETTLE seconds
# for the first paint and the device start, and checks it still runs.
app_start() {
    local settle="$1"
    shift
    env ${app_preload:+"LD_PRELOAD=$app_preload"} "$@" "$app" >>"$work/app.log" 2>&1 &
    app_pid=$!
    wait_until 30 "the VORN XY window appearing" app_window_or_exit || fail "no VORN XY window appeared"
    kill -0 "$app_pid" 2>/dev/null || fail "the application exited during start"
    window="$shown"
    sleep "$settle"
    kill -0 "$app_pid" 2>/dev/null || fail "the application died after showing its window"
}
app_window_or_exit() { ! kill -0 "$app_pid" 2>/dev/null || shows_window '^VORN XY$'; }

# app_expect_exit HOW: waits for the application to end by itself after HOW,
# with exit status 0.
app_expect_exit() {
    local rc=0
    wait_until 15 "the application ending after $1" app_ended || fail "still running after $1"
    wait "$app_pid" || rc=$?
    app_pid=""
    [ "$rc" -eq 0 ] || fail "exit status $rc after $1"
}
app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }

# app_quit SIGNAL: quits the application by that signal, which saves as
# closing the window does.
app_quit() {
    kill "-$1" "$app_pid"
    app_expect_exit "SIG$1"
}
