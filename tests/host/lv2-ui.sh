#!/usr/bin/env bash
# The LV2's window writes the plug-in's own changes to its control ports, so a
# host's generic controls follow: the framework's LV2 host under Xvfb, through
# vorn_lv2_ui_probe. Every process it starts is stopped by its PID.
#   lv2-ui.sh <directory holding VORN XY.lv2> <vorn_lv2_ui_probe>
set -euo pipefail
tag="lv2-ui"
source "$(dirname "$0")/../e2e/common.sh"

lv2dir="$1"
probe="$2"
need Xvfb timeout

steps_budget 50
steps_workdir
xvfb_start
bounded 40 "the probe" env LD_PRELOAD="$(lv2_preload "$lv2dir")" "$probe" "$lv2dir" \
    || fail "the host's controls do not follow the plug-in's window"
steps_passed
