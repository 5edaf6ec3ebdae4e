#!/usr/bin/env bash
# Configures and builds one CMake preset: scripts/build.sh <preset>
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" 2>&1 | tail -n 40
