#!/usr/bin/env bash
# The side-by-side report of the core filter: total, tilt and heading RMS of fusacore,
# Madgwick and Mahony (npm "ahrs", gains of filtercommon/testsupport/anchors/anchor_gains.json)
# on the six worlds, over their full 5 minutes, then the same of the 700 filter on sim:7's
# vehicle track over its 2 minutes (CI runs the same tests on 60 s).
# Usage: scripts/anchor_table.sh [BUILD_TREE]   (default build-rel; the tests must be built)
#        ZV_ANCHOR_TUNE=1 scripts/anchor_table.sh   tunes the gains again on the tuning seed
set -euo pipefail
cd "$(dirname "$0")/.."
tree="${1:-build-rel}"
scripts/install-deps.sh
cmake --build "$tree" --target fusacore_test_anchors fusa700_src_test_anchors700 >/dev/null
ZV_ANCHOR_SECONDS="${ZV_ANCHOR_SECONDS:-0}" "$tree/fusacore/fusacore_test_anchors"
ZV_ANCHOR_SECONDS="${ZV_ANCHOR_SECONDS:-0}" "$tree/fusa700/src/fusa700_src_test_anchors700"
