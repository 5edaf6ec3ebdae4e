#!/usr/bin/env bash
# Throughput of md5test beside coreutils md5sum, on one 256 MiB file read
# from the page cache: from the file, and through standard input (the file
# redirected, and the same bytes through a pipe from cat).
#   bench/md5test/run.sh [path/to/md5test]     (default build/default/bin/md5test)
# Each figure is the best of three runs. Goals: from a file at least 0.8x
# md5sum; standard input not more than 2x slower than the file.
set -euo pipefail
cd "$(dirname "$0")/../.."
tool=${1:-build/default/bin/md5test}
[[ -x $tool ]] || { echo "no $tool: build the default preset first" >&2; exit 1; }
size_mib=256
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$work/data.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$data"
cat "$data" >/dev/null

now() { date +%s.%N; }
# best_of <command...>: runs the command three times, prints MiB/s.
best_of() {
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(now)
    "$@" >"$work/out"
    t1=$(now)
    best=$(awk -v a="$t0" -v b="$t1" -v best="$best" 'BEGIN { t = b - a; if (best == "" || t < best) best = t; print best }')
  done
  awk -v t="$best" -v s="$size_mib" 'BEGIN { printf "%.1f\n", s / t }'
}
from_stdin() { "$tool" <"$data"; }
from_pipe() { cat "$data" | "$tool"; }

ref=$(md5sum "$data" | cut -c1-32)
got_file=$("$tool" "$data")
got_stdin=$(from_stdin)
got_pipe=$(from_pipe)
if [[ $got_file != "$ref" || $got_stdin != "$ref" || $got_pipe != "$ref" ]]; then
  echo "digest mismatch: md5sum $ref, md5test file $got_file, stdin $got_stdin, pipe $got_pipe" >&2
  exit 1
fi

md5sum_rate=$(best_of md5sum "$data")
file_rate=$(best_of "$tool" "$data")
stdin_rate=$(best_of from_stdin)
pipe_rate=$(best_of from_pipe)
printf 'md5sum (file)          %8s MiB/s\n' "$md5sum_rate"
printf 'md5test (file)         %8s MiB/s  (%.2fx md5sum, goal >= 0.80x)\n' "$file_rate" \
  "$(awk -v a="$file_rate" -v b="$md5sum_rate" 'BEGIN { print a / b }')"
printf 'md5test (stdin, file)  %8s MiB/s  (file path %.2fx slower, goal <= 2x)\n' "$stdin_rate" \
  "$(awk -v a="$file_rate" -v b="$stdin_rate" 'BEGIN { print a / b }')"
printf 'md5test (stdin, pipe)  %8s MiB/s  (file path %.2fx slower, goal <= 2x)\n' "$pipe_rate" \
  "$(awk -v a="$file_rate" -v b="$pipe_rate" 'BEGIN { print a / b }')"
