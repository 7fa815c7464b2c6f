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
tag="settings"
source "$(dirname "$0")/common.sh"
# A mount namespace of its own, where the settings folder can be made read-only even for root.
jack_private "$0" "$@"

need Xvfb xdotool timeout perl cmp unshare mkfifo readlink

# ctest gives the test 300 s (tests/CMakeLists.txt); it takes about 30.
steps_budget 240
steps_workdir
xvfb_start
no_audio_devices
app_use "$1"

# Each run's output on its own, for the words to the user it must hold.
start_app() {
    : >"$work/app.log"
    app_start 0.5
}

# The settings the application writes for itself, to build the cases from.
start_app
app_quit TERM
[ -s "$settings" ] || fail "no settings file written on the first quit"
grep -q '<PROPERTIES>' "$settings" || fail "the first settings file is not the framework's XML"
cp "$settings" "$work/fresh.settings"

# A readable file with more than the application sets keeps all of it.
sed -e 's|</PROPERTIES>|  <VALUE name="lastStateFile" val="/somewhere/my sound.state"/>\n  <VALUE name="someOtherKey" val="kept \&amp; sound"/>\n</PROPERTIES>|' \
    -e 's|name="shouldMuteInput" val="[^"]*"|name="shouldMuteInput" val="0"|' \
    "$work/fresh.settings" >"$work/good.settings"
grep -q 'name="shouldMuteInput" val="0"' "$work/good.settings" || fail "test setup: no shouldMuteInput entry to change"
cp "$work/good.settings" "$settings"
step "readable settings with extra keys"
start_app
app_quit TERM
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
step "deeply nested state inside readable settings"
start_app
app_quit TERM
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
    step "$name"
    rm -f "$settings.bad"*
    cp "$work/$name.settings" "$settings"
    start_app
    wait_until 20 "the notice to the user" shows_window '^Settings not read$' || fail "$name: the user was not told"
    grep -q 'was kept as ".*VORN XY.settings.bad"' "$work/app.log" || fail "$name: no word of where the file went"
    app_quit TERM
    cmp -s "$work/$name.settings" "$settings.bad" || fail "$name: the unreadable file was not kept as it was"
    grep -q 'name="shouldMuteInput"' "$settings" || fail "$name: no new settings written"
done

# A second unreadable file never replaces the first one kept aside.
cp "$work/unclosed.settings" "$settings"
start_app
app_quit TERM
cmp -s "$work/binary.settings" "$settings.bad" || fail "the earlier file kept aside was replaced"
cmp -s "$work/unclosed.settings" "$settings.bad2" || fail "the second unreadable file was not kept as .bad2"

# Special files in the settings file's place: a link to an endless device was
# read without end, and a FIFO that nobody writes blocked the start before the
# window opened, beyond a SIGTERM. Only a regular file is read; these are
# kept aside as well, as they were.
for name in endless-device fifo; do
    step "$name"
    rm -f "$settings" "$settings.bad"*
    case "$name" in
        endless-device) ln -s /dev/zero "$settings" ;;
        fifo) mkfifo "$settings" ;;
    esac
    start_app
    wait_until 20 "the notice to the user" shows_window '^Settings not read$' || fail "$name: the user was not told"
    app_quit TERM
    case "$name" in
        endless-device) [ "$(readlink "$settings.bad")" = /dev/zero ] || fail "$name: the link was not kept aside as it was" ;;
        fifo) [ -p "$settings.bad" ] || fail "$name: the FIFO was not kept aside" ;;
    esac
    [ -f "$settings" ] && grep -q 'name="shouldMuteInput"' "$settings" || fail "$name: no new settings written"
done

# Settings that cannot be written: the user is told, and the file is kept as it was.
# The folder is made read-only by a read-only bind mount where the namespace
# allows it (root ignores file modes), else by its mode.
read_only_config() {
    if [ "${VORN_JACK_PRIVATE:-shared}" != shared ]; then
        mount --bind "$HOME/.config" "$HOME/.config" && mount -o remount,bind,ro "$HOME/.config"
    elif [ "$(id -u)" -ne 0 ]; then
        chmod a-w "$HOME/.config" "$settings"
    else
        return 1
    fi
}

writable_config() {
    if [ "${VORN_JACK_PRIVATE:-shared}" != shared ]; then
        umount "$HOME/.config"
    else
        chmod u+w "$HOME/.config" "$settings"
    fi
}

step "settings that cannot be written"
rm -f "$settings.bad"*
cp "$work/good.settings" "$settings"
if read_only_config; then
    start_app
    wait_until 20 "the notice to the user" shows_window '^Settings not saved$' || fail "the user was not told"
    grep -q 'cannot write its settings file ".*VORN XY.settings"' "$work/app.log" || fail "no word on stderr"
    # Its OK button (centred at the bottom), then a change to save on the way
    # out: the CHAOS mode button (the editor fills the window's bottom).
    eval "$(xdo getwindowgeometry --shell "$shown" | sed -n 's/^\(WIDTH\|HEIGHT\)=\([0-9]*\)$/box_\1=\2/p')"
    xdo mousemove --window "$shown" $((box_WIDTH / 2)) $((box_HEIGHT - 24)) click 1
    wait_until 10 "the notice closing" sh -c '! xdotool search --onlyvisible --name "^Settings not saved$" >/dev/null' \
        || fail "the notice did not close"
    eval "$(xdo getwindowgeometry --shell "$window" | sed -n 's/^\(HEIGHT\)=\([0-9]*\)$/win_\1=\2/p')"
    xdo mousemove --window "$window" 787 $((win_HEIGHT - 670 + 117)) click 1
    sleep 0.5
    app_quit TERM
    grep -q 'could not save its settings to ".*VORN XY.settings"; the file on disk was left as it is' "$work/app.log" \
        || fail "no word on stderr on the way out"
    cmp -s "$work/good.settings" "$settings" || fail "the settings file on disk changed"
    writable_config
else
    echo "settings: no way to make the settings folder read-only here (root without a mount namespace); step skipped"
fi

steps_passed
