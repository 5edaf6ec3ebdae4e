#!/usr/bin/env bash
# Runs every fuzz target of the fuzz preset's build (build/fuzz) for a bounded
# time, several at once, and prints each target's executions and coverage.
#   FUZZ_SECONDS        seconds per target (default 30)
#   FUZZ_TOTAL_SECONDS  a wall-clock budget for all of them instead: split
#                       over the targets, FUZZ_JOBS at a time
#   FUZZ_JOBS           targets run at once (default ZT_JOBS, else nproc)
#   FUZZ_TARGETS        names to run (default all), e.g. "cgi_request url"
#   FUZZ_SEED           libFuzzer's seed (default 1, so a pass repeats the
#                       mutations of the last one from the same corpus and a
#                       finding can be reproduced; 0 draws a new one)
# Each target fuzzes from its committed corpus (fuzz/corpus/NAME); what it
# finds new, and the input of a crash, go into build/fuzz/run/NAME/. Any
# crash, leak, time-out or broken oracle fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/fuzz/fuzz
run=build/fuzz/run
jobs=${FUZZ_JOBS:-${ZT_JOBS:-$(nproc)}}

names=()
if [[ -n ${FUZZ_TARGETS:-} ]]; then
    read -r -a names <<<"$FUZZ_TARGETS"
else
    for f in "$bin"/fuzz_*; do names+=("${f##*/fuzz_}"); done
fi
((${#names[@]})) || { echo "no fuzz targets in $bin (build the fuzz preset)" >&2; exit 1; }

seconds=${FUZZ_SECONDS:-30}
if [[ -n ${FUZZ_TOTAL_SECONDS:-} ]]; then
    rounds=$(((${#names[@]} + jobs - 1) / jobs))
    seconds=$((FUZZ_TOTAL_SECONDS / rounds))
    ((seconds >= 5)) || seconds=5
fi
echo "fuzzing ${#names[@]} targets, $seconds s each, $jobs at a time"

export ASAN_OPTIONS=${FUZZ_ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${FUZZ_UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

one() { # name
    local name=$1 dir=$run/$1
    mkdir -p "$dir"
    "$bin/fuzz_$name" -max_total_time="$seconds" -seed="${FUZZ_SEED:-1}" -rss_limit_mb=2048 -timeout=5 -print_final_stats=1 \
        -artifact_prefix="$dir/" "$dir" "fuzz/corpus/$name" >"$dir.log" 2>&1
}

failed=()
declare -A pid_of
for name in "${names[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    one "$name" &
    pid_of[$name]=$!
done
for name in "${names[@]}"; do
    wait "${pid_of[$name]}" || failed+=("$name")
done

last_number() { # pattern file: the number of the last match, or nothing
    { grep -o "$1" "$2" || true; } | awk '{n = $NF} END {print n}'
}
printf '%-18s %12s %8s %8s  %s\n' target executions cov ft result
for name in "${names[@]}"; do
    log=$run/$name.log
    execs=$(last_number 'stat::number_of_executed_units: [0-9]*' "$log")
    cov=$(last_number 'cov: [0-9]*' "$log")
    ft=$(last_number 'ft: [0-9]*' "$log")
    result=ok
    [[ " ${failed[*]} " == *" $name "* ]] && result="FAILED (log: $log)"
    printf '%-18s %12s %8s %8s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
if [[ ${FUZZ_REPORT_ONLY:-0} == 1 ]]; then
    echo "fuzz targets: ${#names[@]}, with findings: ${#failed[@]}"
else
    echo "fuzz: $((${#names[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
fi
if ((${#failed[@]})); then
    for name in "${failed[@]}"; do
        echo "== $name"
        { grep -E -A40 'ERROR: |oracle failed|==ERROR|deadly signal|Test unit written' "$run/$name.log" || true; } | head -n 80
        ls "$run/$name"/crash-* "$run/$name"/leak-* "$run/$name"/timeout-* "$run/$name"/oom-* 2>/dev/null || true
    done
    if [[ ${FUZZ_REPORT_ONLY:-0} == 1 ]]; then
        echo "fuzzing found (reported, not fatal): ${failed[*]}" >&2
        exit 0
    fi
    echo "fuzzing failed: ${failed[*]}" >&2
    exit 1
fi
