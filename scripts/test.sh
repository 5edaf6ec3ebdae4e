#!/usr/bin/env bash
# Installs, builds and runs every test: the sanitized build of this machine
# (AddressSanitizer and UBSan), then the recorder side built for the board
# and run under qemu-ppc.
#   scripts/test.sh              sanitize and board presets
#   scripts/test.sh PRESET...    those presets (default, tsan, clang, ...)
#   scripts/test.sh fuzz         builds the fuzz targets (clang, libFuzzer)
#                                and fuzzes each for a bounded time
#                                (scripts/fuzz.sh: FUZZ_SECONDS, FUZZ_TOTAL_SECONDS)
# Each step prints its time; ZT_JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
presets=("$@")
((${#presets[@]})) || presets=(sanitize board)
jobs=${ZT_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
step() { # name command...
    local name=$1 start=$SECONDS
    shift
    echo "== $name"
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}
for preset in "${presets[@]}"; do
    step "build $preset" bash scripts/build.sh "$preset" "$jobs"
    if [[ $preset == fuzz ]]; then
        step "fuzz" bash scripts/fuzz.sh
        continue
    fi
    step "test $preset" ctest --test-dir "build/$preset" --output-on-failure -j "$jobs"
done
