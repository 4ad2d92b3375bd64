#!/usr/bin/env bash
# The accuracy anchor of the 3i and 3hm libraries, a report and no gate (CI does not run
# it): tilt and heading RMS of the 3i filter on the sim:5 samples of the still, turning
# and tumbling worlds, and of the 3hm filter ("human") on the sim:6 KTb2 samples of the
# still, tumbling and hard-iron worlds, each beside Madgwick's and Mahony's filters of the
# npm package "ahrs" (gains tuned once per motion) on the same samples.
# Usage: scripts/ahrs_anchor.sh [BUILD_TREE]   (default build-anchor, a Release tree)
# The package is not a Debian one: npm fetches ahrs@1.3.3 once into BUILD_TREE/anchor
# (never globally), checked against the sha512 of fusa3i/tests/anchor/package-lock.json and
# without running its install scripts; later runs use that copy and need no network.
set -euo pipefail
cd "$(dirname "$0")/.."
tree="${1:-build-anchor}"
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
if [ ! -f "$tree/build.ninja" ]; then
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$tree" --target fusa3i_anchor_samples fusa3hm_anchor_samples -j "$(nproc)" >/dev/null
out="$tree/anchor"
mkdir -p "$out"
if [ ! -f "$out/node_modules/ahrs/package.json" ]; then
  cp fusa3i/tests/anchor/package.json fusa3i/tests/anchor/package-lock.json "$out/"
  npm ci --prefix "$out" --ignore-scripts --no-audit --no-fund >/dev/null
fi
"$tree/fusa3i/fusa3i_anchor_samples" fusa3i/tests/worlds "$out" >/dev/null
NODE_PATH="$(cd "$out" && pwd)/node_modules" node fusa3i/tests/anchor/ahrs_anchor.js \
  "$out/sim5_still.csv" "$out/sim5_turn.csv" "$out/sim5_tumble.csv"
echo
"$tree/fusa3hm/fusa3hm_anchor_samples" fusa3hm/tests/worlds "$out" >/dev/null
NODE_PATH="$(cd "$out" && pwd)/node_modules" node fusa3i/tests/anchor/ahrs_anchor.js --own 3hm \
  "$out/sim6_ktb2_still.csv" "$out/sim6_ktb2_tumble.csv" "$out/sim6_ktb2_iron.csv"
