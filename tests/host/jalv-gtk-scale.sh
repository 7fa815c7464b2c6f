#!/usr/bin/env bash
# The LV2's window in jalv.gtk3 under GDK_SCALE=2, a host that passes no
# ui:scaleFactor and doubles the size the plug-in asks for: the plug-in's own
# X window fills the doubled socket (1840 x 1340 device pixels), the user's
# own window size comes on top, and at GDK_SCALE=1 it stays 920 x 670. Every
# process it starts is stopped by its PID.
#   jalv-gtk-scale.sh <directory holding VORN XY.lv2> [folder for screenshots]
set -euo pipefail
tag="jalv-gtk-scale"
source "$(dirname "$0")/../e2e/common.sh"
jack_private "$0" "$@"

lv2dir="$1"
shots="${2:-}"
need jackd jack_wait jalv.gtk3 Xvfb xdotool xwininfo timeout unshare

steps_budget 50
steps_workdir
export LV2_PATH="$lv2dir"
# The user's remembered window size would change the size asked for.
export HOME="$work/home"
mkdir -p "$HOME"
# A screen larger than any window here: GTK fits a larger one to the screen,
# which would hide a host asking for twice the size.
xvfb_start 4000x3000
jack_start
preload="$(lv2_preload "$lv2dir")"

# plugin_window_size: the size of the plug-in's X window, the nameless child
# of jalv's socket (a window named "jalv.gtk3"), as "WxH" in `size`, and the
# socket's in `socket`.
plugin_window_size() {
    local tree
    tree="$(timeout -k 1 5 xwininfo -root -tree 2>/dev/null)" || return 1
    sizes="$(awk 'function wh() { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split($i, a, "+"); return a[1] } }
        /^ *0x/ && socket != "" && /has no name/ { print socket, wh(); exit }
        /^ *0x[0-9a-f]+ "jalv.gtk3"/ { socket = wh() }' <<<"$tree")"
    socket="${sizes% *}"
    size="${sizes#* }"
    [ -n "$sizes" ]
}

sized_as() { plugin_window_size && [ "$socket" = "$1" ] && [ "$size" = "$1" ]; }

# shown_at GDK_SCALE EXPECTED [the user's remembered size in percent]
shown_at() {
    local scale="$1" expected="$2" percent="${3:-}" name jalv_pid
    step "jalv.gtk3 at GDK_SCALE=$scale${percent:+, the window size $percent %}"
    rm -rf "$HOME/.config"
    if [ -n "$percent" ]; then
        mkdir -p "$HOME/.config"
        echo "scale $percent" >"$HOME/.config/VORN XY editor.settings"
    fi
    name="$scale${percent:+-$percent}"
    mkfifo "$work/stdin-$name"
    GDK_SCALE="$scale" LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
        jalv.gtk3 -n "vornx$name" urn:vorn:xy <"$work/stdin-$name" >"$work/jalv-$name.log" 2>&1 &
    jalv_pid=$!
    steps_pids+=("$jalv_pid")
    exec 3>"$work/stdin-$name"
    wait_until 20 "the plug-in's window" plugin_window_size || fail "no plug-in window in jalv.gtk3 (GDK_SCALE=$scale)"
    # The host settles its socket after the first size request; a second
    # look after a pause catches a size that changes once more.
    wait_until 10 "the windows at $expected" sized_as "$expected" || true
    sleep 1
    plugin_window_size || fail "the plug-in's window went away"
    echo "$tag: GDK_SCALE=$scale${percent:+ at $percent %}: the plug-in's window is $size in a socket of $socket"
    if [ -n "$shots" ] && command -v import >/dev/null; then
        timeout -k 1 10 import -window root "$shots/jalv-gtk3-gdk$name.png" || true
    fi
    [ "$socket" = "$expected" ] || fail "at GDK_SCALE=$scale jalv's socket is $socket, not $expected"
    [ "$size" = "$expected" ] || fail "at GDK_SCALE=$scale the plug-in's window is $size, not $expected"
    exec 3>&-
    stop_pid "$jalv_pid"
}

shown_at 1 920x670
shown_at 2 1840x1340
shown_at 2 2760x2010 150
steps_passed
