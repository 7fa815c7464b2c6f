#!/usr/bin/env bash
# The Debian package as a user gets it: built by cpack from this build, its
# files where Debian's own plug-ins and programs keep theirs, accepted by
# lintian, desktop-file-validate and appstreamcli, its manual page and shell
# completion complete, and the plug-ins and the renderer working from the
# unpacked files alone.
#   package-test.sh BUILD_DIR PROBE SOURCE_DIR
set -euo pipefail
build="$1" probe="$2" source="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "package-test: $*" >&2; exit 1; }

(cd "$build" && cpack --config CPackConfig.cmake -B "$work/pack") >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$(ls "$work"/pack/vorn-xy_*.deb)"
echo "package-test: built $(basename "$deb") ($(du -h "$deb" | cut -f1))"

# The layout, file by file (directories aside).
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^[^.]*\.\//, "/"); print }' | sort >"$work/files"
sort >"$work/expected" <<'LIST'
/usr/bin/vorn-xy
/usr/bin/vorn-xy-render
/usr/lib/lv2/VORN XY.lv2/dsp.ttl
/usr/lib/lv2/VORN XY.lv2/libVORN XY.so
/usr/lib/lv2/VORN XY.lv2/manifest.ttl
/usr/lib/lv2/VORN XY.lv2/ui.ttl
/usr/lib/vst3/VORN XY.vst3/Contents/x86_64-linux/VORN XY.so
/usr/share/applications/audio.vorn.xy.desktop
/usr/share/bash-completion/completions/vorn-xy-render
/usr/share/doc/vorn-xy/README.md
/usr/share/doc/vorn-xy/changelog.gz
/usr/share/doc/vorn-xy/copyright
/usr/share/icons/hicolor/128x128/apps/vorn-xy.png
/usr/share/icons/hicolor/256x256/apps/vorn-xy.png
/usr/share/icons/hicolor/48x48/apps/vorn-xy.png
/usr/share/man/man1/vorn-xy-render.1.gz
/usr/share/man/man1/vorn-xy.1.gz
/usr/share/metainfo/audio.vorn.xy.metainfo.xml
LIST
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the layout above"
dpkg-deb -f "$deb" Depends | grep -q libsndfile1 || fail "no dependencies from dpkg-shlibdeps"

lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/audio.vorn.xy.desktop" || fail "desktop entry invalid"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/audio.vorn.xy.metainfo.xml" \
    || fail "metainfo invalid"

# Every option --help lists is in the manual page and offered by completion.
render="$root/usr/bin/vorn-xy-render"
options="$("$render" --help | sed -n '/^options:/,/^$/p' | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)"
[ "$(wc -l <<<"$options")" -ge 15 ] || fail "too few options read from --help: $options"
manual="$(MANWIDTH=200 man -l "$root/usr/share/man/man1/vorn-xy-render.1.gz" 2>/dev/null)"
completed="$(bash -c 'source "$1"; COMP_WORDS=("$2" -); COMP_CWORD=1; _vorn_xy_render; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$root/usr/share/bash-completion/completions/vorn-xy-render" "$render")"
for option in $options; do
    grep -qE "(^|[ ,])$option( |,|$)" <<<"$manual" || fail "the manual page lacks $option"
    grep -qxF -- "$option" <<<"$completed" || fail "completion does not offer $option"
done
while read -r id _; do
    grep -qE "^ +$id( |$)" <<<"$manual" || fail "the manual page lacks the parameter $id"
done < <("$render" --help | sed -n '/^parameters/,/^$/ { /^ /p }')

# The unpacked renderer, plug-ins and application, with nothing from the build.
"$render" "$source/examples/di-guitar.wav" "$work/out.wav" --preset "Reverse cloud" --hold 0.5:2 >"$work/render.log" \
    || { cat "$work/render.log" >&2; fail "the unpacked renderer failed"; }
# The framework's LV2 host searches ~/.lv2 first (it sets lilv's path itself,
# ignoring LV2_PATH): a home whose ~/.lv2 is the package's folder.
mkdir -p "$work/home"
ln -s "$root/usr/lib/lv2" "$work/home/.lv2"
HOME="$work/home" DISPLAY=:99999 \
    "$probe" "$root/usr/lib/vst3/VORN XY.vst3" || fail "the unpacked plug-ins did not load or sound"
ldd "$root/usr/bin/vorn-xy" | grep -q "not found" && fail "the application lacks a library"
echo "package-test: passed"
