#!/usr/bin/env bash
# The built LV2's description and instantiation as checkers and hosts other
# than the usual ones see them: sord_validate on the bundle against the LV2
# schemas (Debian's lv2-dev) reports nothing, and a lilv host gets an instance
# with the block lengths passed as an atom:Int of 4 or 8 bytes or an atom:Long.
#   lv2-description.sh <VORN XY.lv2 bundle> <vorn_lilv_options_probe>
set -euo pipefail
bundle="$1"
probe="$2"

schemas=()
while IFS= read -r ttl; do schemas+=("$ttl"); done < <(dpkg -L lv2-dev | grep '^/usr/lib/lv2/.*\.ttl$')
[ "${#schemas[@]}" -gt 0 ] || { echo "lv2-description: no LV2 schemas (lv2-dev)"; exit 1; }

# sord_validate reports each fault with "error:" and ends with a count.
report="$(sord_validate "${schemas[@]}" "$bundle"/*.ttl 2>&1 || true)"
echo "$report" | tail -1
if grep -q "^error:" <<<"$report"; then
    echo "$report" | grep -A3 "^error:" | head -60
    echo "lv2-description: FAIL: sord_validate reports faults in the bundle"
    exit 1
fi

LV2_PATH="$(dirname "$bundle")" DISPLAY=":none" timeout 60 "$probe" || {
    echo "lv2-description: FAIL: a lilv host got no instance for some way of passing the block lengths"
    exit 1
}
echo "lv2-description: sord_validate clean; an instance for every way of passing the block lengths"
