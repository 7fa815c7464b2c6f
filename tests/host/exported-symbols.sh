#!/usr/bin/env bash
# A plug-in binary exports its entry points and nothing else: a host process
# holding two framework plug-ins must never bind one's calls (the resource
# functions, the framework's template copies) to the other's code.
#   exported-symbols.sh <binary> <entry point>...
set -euo pipefail
binary="$1"
shift
expected="$(printf '%s\n' "$@" | sort)"
actual="$(nm -D --defined-only --format=posix "$binary" | awk '{ print $1 }' | sort)"
if [ "$actual" != "$expected" ]; then
    echo "exported-symbols: $binary exports other symbols than its entry points ($*):" >&2
    diff <(echo "$expected") <(echo "$actual") | sed -n 's/^> /  extra: /p; s/^< /  missing: /p' | head -n 40 >&2
    exit 1
fi
echo "exported-symbols: $(basename "$binary") exports only $*"
