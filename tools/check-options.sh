#!/bin/sh
# A tool's options as a user meets them, in an empty folder: --help prints the
# usage and writes nothing, an unknown option or a wrong count of arguments
# is refused with status 2 and writes nothing.
#   check-options.sh TOOL ARGUMENTS...   (ARGUMENTS: a valid plain argument list)
tool="$1"
shift
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

fail() { echo "FAIL: $*"; ls -A; exit 1; }
expect() {
    want="$1"
    shift
    "$tool" "$@" >out.txt 2>err.txt
    got=$?
    [ "$got" -eq "$want" ] || fail "'$*' gave status $got, not $want"
    grep -q '^usage:' out.txt err.txt || fail "'$*' printed no usage"
    [ "$(ls -A)" = "$(printf 'err.txt\nout.txt')" ] || fail "'$*' wrote a file"
    rm -f out.txt err.txt
}

expect 0 --help
expect 0 -h "$@"
expect 2 --frobnicate "$@"
expect 2 "$@" -x
expect 2
expect 2 "$@" extra
echo "options of $(basename "$tool"): all checks passed"
