# Sourced by the tests that run a JACK server of their own (bash).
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
# Every step is bounded: `bounded` and `wait_until` stop a step that outlives
# its own bound or the test's whole budget, and name it. The budget stays well
# inside ctest's limit, so a stuck step is reported instead of ctest killing a
# script that printed nothing.
#
# The script sets `tag` (its name in messages) and calls
#   jack_private "$0" "$@"      first thing, before it starts anything
#   steps_budget SECONDS        once its own processes may start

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
