#!/usr/bin/env bash
# Configures and builds one CMake preset: scripts/build.sh <preset> [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
jobs=${2:-$(nproc)}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs" 2>&1 | tail -n 40
exit "${PIPESTATUS[0]}"
