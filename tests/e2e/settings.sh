#!/usr/bin/env bash
# The desktop application against settings files it cannot read, on a virtual
# X display (Xvfb) with a private HOME, so the file is
# $HOME/.config/VORN XY.settings. No audio server is needed: the application
# starts without an audio device.
#
#   settings.sh STANDALONE_BINARY
#
# Each hostile file must leave the application starting, quitting cleanly and
# the file itself kept, byte for byte, as "VORN XY.settings.bad", with a word
# to the user; a readable file keeps every key it had. Every process started
# here is stopped by PID on the way out, also on failure.
set -euo pipefail

app="$1"

work="$(mktemp -d "${TMPDIR:-/tmp}/vorn-settings.XXXXXX")"
export HOME="$work/home"
settings="$HOME/.config/VORN XY.settings"
mkdir -p "$HOME/.config"
# Never reach, or start, an audio server of anyone else's, nor open the
# machine's sound devices: an ALSA configuration of its own with none.
export JACK_DEFAULT_SERVER="vorn-settings-$$" JACK_NO_START_SERVER=1
printf 'pcm.null { type null }\nctl.null { type hw card 0 }\n' >"$work/alsa.conf"
export ALSA_CONFIG_PATH="$work/alsa.conf"

xvfb_pid="" app_pid=""
failed=1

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

cleanup() {
    stop_pid "$app_pid"
    stop_pid "$xvfb_pid"
    if [ "$failed" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "settings: files and logs kept in $work" >&2
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "FAIL: $*" >&2
    [ -s "$work/app.log" ] && { echo "--- application output" >&2; tail -n 20 "$work/app.log" >&2; }
    exit 1
}

# Xvfb picks a free display itself and reports it.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb reported no display"
export DISPLAY=":$(cat "$work/display")"

# A sanitized build: the framework loads libX11 itself and unloads it at exit,
# so the leak checker cannot name the library in which Xlib keeps its caches for
# the life of the process. Loaded from the start it stays, and those leaks are
# told apart from ours.
run_env=()
asan="$(ldd "$app" | awk '/libasan/ { print $3 }')"
if [ -n "$asan" ]; then
    x11="$(ldd "$app" | awk '/libX11\.so/ { print $3 }')"
    [ -n "$x11" ] || x11="$(ldconfig -p | awk '/libX11\.so\.6 / { print $NF; exit }')"
    printf 'leak:libX11.so\n' >"$work/lsan.supp"
    run_env=(env "LD_PRELOAD=$asan:$x11" "LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$work/lsan.supp")
fi

visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true; }

start_app() {
    : >"$work/app.log"
    ${run_env[@]+"${run_env[@]}"} "$app" >>"$work/app.log" 2>&1 &
    app_pid=$!
    for _ in $(seq 200); do
        kill -0 "$app_pid" 2>/dev/null || fail "the application exited during start"
        [ -n "$(visible '^VORN XY$')" ] && break
        sleep 0.1
    done
    [ -n "$(visible '^VORN XY$')" ] || fail "no VORN XY window appeared"
    sleep 0.5
}

# SIGTERM quits as closing the window does: state saved, exit status 0.
quit_app() {
    local rc=0
    kill -TERM "$app_pid"
    for _ in $(seq 150); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app_pid" 2>/dev/null && fail "still running 15 s after SIGTERM"
    wait "$app_pid" || rc=$?
    app_pid=""
    [ "$rc" -eq 0 ] || fail "exit status $rc after SIGTERM"
}

# The settings the application writes for itself, to build the cases from.
start_app
quit_app
[ -s "$settings" ] || fail "no settings file written on the first quit"
grep -q '<PROPERTIES>' "$settings" || fail "the first settings file is not the framework's XML"
cp "$settings" "$work/fresh.settings"

# A readable file with more than the application sets keeps all of it.
sed -e 's|</PROPERTIES>|  <VALUE name="lastStateFile" val="/somewhere/my sound.state"/>\n  <VALUE name="someOtherKey" val="kept \&amp; sound"/>\n</PROPERTIES>|' \
    -e 's|name="shouldMuteInput" val="[^"]*"|name="shouldMuteInput" val="0"|' \
    "$work/fresh.settings" >"$work/good.settings"
grep -q 'name="shouldMuteInput" val="0"' "$work/good.settings" || fail "test setup: no shouldMuteInput entry to change"
cp "$work/good.settings" "$settings"
echo "== readable settings with extra keys"
start_app
quit_app
[ -e "$settings.bad" ] && fail "a readable settings file was set aside"
for kept in 'name="lastStateFile" val="/somewhere/my sound.state"' 'name="someOtherKey" val="kept &amp; sound"' \
            'name="shouldMuteInput" val="0"'; do
    grep -qF "$kept" "$settings" || fail "the entry $kept was lost"
done

# The framework's state blob wrapping and its base-64 form (MemoryBlock::toBase64Encoding).
blob_base64() {
    perl -e '
        my $text = do { local $/; <STDIN> };
        my $blob = pack ("VV", 0x21324356, length $text) . $text . "\0";
        my @table = split //, ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
        my ($acc, $bits, $out) = (0, 0, length ($blob) . ".");
        for my $byte (unpack ("C*", $blob)) {
            $acc |= $byte << $bits; $bits += 8;
            while ($bits >= 6) { $out .= $table[$acc & 63]; $acc >>= 6; $bits -= 6; }
        }
        $out .= $table[$acc & 63] if $bits > 0;
        print $out;'
}

# A state in "filterState" nested 30,000 levels deep: the file is readable, the
# state is not; the application starts with its defaults and keeps the file.
perl -e 'print "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VORN_XY>", "<a>" x 30000, "</a>" x 30000, "</VORN_XY>"' \
    | blob_base64 >"$work/deep-state.txt"
perl -pe 'BEGIN { open my $f, "<", shift or die; $s = <$f> } s|</PROPERTIES>|  <VALUE name="filterState" val="$s"/>\n</PROPERTIES>|' \
    "$work/deep-state.txt" "$work/good.settings" >"$settings"
echo "== deeply nested state inside readable settings"
start_app
quit_app
[ -e "$settings.bad" ] && fail "settings holding an unreadable state were set aside"
grep -qF 'name="someOtherKey" val="kept &amp; sound"' "$settings" || fail "an entry was lost after an unreadable state"

# Hostile settings files: each is kept aside whole, and the user is told.
perl -pe 's|</PROPERTIES>|<?pi?>x</PROPERTIES>|' "$work/good.settings" >"$work/instruction.settings"
perl -e 'print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>", "<VALUE>" x 30000, "</VALUE>" x 30000, "</PROPERTIES>\n"' \
    >"$work/deep.settings"
perl -pe 's|kept &amp; sound|kept \xff sound|' "$work/good.settings" >"$work/not-utf8.settings"
perl -pe 's|</PROPERTIES>||' "$work/good.settings" >"$work/unclosed.settings"
perl -pe 's|(<VALUE name="someOtherKey")|< $1|' "$work/good.settings" >"$work/stray-byte.settings"
printf 'PROP\377\377\377\177' >"$work/binary.settings"

for name in instruction deep not-utf8 unclosed stray-byte binary; do
    echo "== $name"
    rm -f "$settings.bad"*
    cp "$work/$name.settings" "$settings"
    start_app
    for _ in $(seq 50); do
        [ -n "$(visible '^Settings not read$')" ] && break
        sleep 0.1
    done
    [ -n "$(visible '^Settings not read$')" ] || fail "$name: the user was not told"
    grep -q 'was kept as ".*VORN XY.settings.bad"' "$work/app.log" || fail "$name: no word of where the file went"
    quit_app
    cmp -s "$work/$name.settings" "$settings.bad" || fail "$name: the unreadable file was not kept as it was"
    grep -q 'name="shouldMuteInput"' "$settings" || fail "$name: no new settings written"
done

# A second unreadable file never replaces the first one kept aside.
cp "$work/unclosed.settings" "$settings"
start_app
quit_app
cmp -s "$work/binary.settings" "$settings.bad" || fail "the earlier file kept aside was replaced"
cmp -s "$work/unclosed.settings" "$settings.bad2" || fail "the second unreadable file was not kept as .bad2"

failed=0
echo "PASS"
