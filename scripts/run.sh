#!/usr/bin/env bash
# Installs what is missing, builds the suite and starts the main program against the
# built-in simulated devices (unless ZORVEK_SIM names another world). With --ortivo
# first, the mapping wizard instead; the other arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)"

export ZORVEK_SIM="${ZORVEK_SIM:-default}"
# The device interface finds the host filter libraries here.
export ZORVEK_FILTER_PATH="${ZORVEK_FILTER_PATH:-$PWD/build/filters}"
if [ "${1:-}" = "--ortivo" ]; then
  shift
  exec build/ortivo_gui/ortivo_gui "$@"
fi
if [ -x build/orbiscope/src/orbiscope ]; then
  exec build/orbiscope/src/orbiscope "$@"
fi
# Until the main program exists: the demo of what is built so far.
exec build/tools/zvdemo "$@"
