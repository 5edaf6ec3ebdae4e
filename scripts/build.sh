#!/usr/bin/env bash
# Configures and builds one CMake preset: scripts/build.sh <preset> [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
jobs=${2:-$(nproc)}
# Where ccache is installed, a compiler cache makes a build after a small
# change cheap (ZT_CCACHE=0 turns it off). Paths count from the source
# folder, so clones in other folders share what is cached.
if [[ ${ZT_CCACHE:-1} != 0 ]] && command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs" 2>&1 | tail -n 40
exit "${PIPESTATUS[0]}"
