#!/usr/bin/env bash
# Installs, builds and runs every test: this machine's build, then the
# recorder side built for the board and run under qemu-ppc.
#   scripts/test.sh              default and board presets
#   scripts/test.sh sanitize     the AddressSanitizer/UBSan pass
#   scripts/test.sh tsan         the ThreadSanitizer pass
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
presets=("$@")
((${#presets[@]})) || presets=(default board)
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for preset in "${presets[@]}"; do
  echo "== build: $preset"
  bash scripts/build.sh "$preset"
  echo "== test: $preset"
  ctest --test-dir "build/$preset" --output-on-failure -j "$jobs" --timeout 300
done
