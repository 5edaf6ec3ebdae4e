#!/usr/bin/env bash
# Throughput of md5test beside coreutils md5sum, on one 256 MiB file read
# from the page cache: from the file, and through standard input (the file
# redirected, and the same bytes through a pipe from cat).
#   bench/md5test/run.sh [path/to/md5test] [rounds]
#     (default build/default/bin/md5test, 7 rounds)
# Each comparison runs its two sides round by round (bench/interleave,
# built by the bench preset, or $ZT_INTERLEAVE) and reports min and median
# of each side and the ratio of the medians. Goals: from a file at least
# 0.8x md5sum; standard input not more than 2x slower than the file.
set -euo pipefail
cd "$(dirname "$0")/../.."
tool=$(realpath "${1:-build/default/bin/md5test}")
rounds=${2:-7}
[[ -x $tool ]] || { echo "no $tool: build the default preset first" >&2; exit 1; }
interleave=${ZT_INTERLEAVE:-build/bench/bench/interleave}
[[ -x $interleave ]] || { echo "no $interleave: build the bench preset (target interleave) first" >&2; exit 1; }
size_mib=256
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$work/data.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$data"
cat "$data" >/dev/null

ref=$(md5sum "$data" | cut -c1-32)
got_file=$("$tool" "$data")
got_stdin=$("$tool" <"$data")
got_pipe=$(cat "$data" | "$tool")
if [[ $got_file != "$ref" || $got_stdin != "$ref" || $got_pipe != "$ref" ]]; then
  echo "digest mismatch: md5sum $ref, md5test file $got_file, stdin $got_stdin, pipe $got_pipe" >&2
  exit 1
fi

# compare <title> <ours name> <ours command> <reference name> <reference command> <goal text>
compare() {
  "$interleave" --scale 1000 --unit ms "$rounds" "$1" "$2" "$3" "$4" "$5" | tee "$work/report"
  local speed
  speed=$(awk '/^medians/ { print $5 }' "$work/report")
  awk -v s="$speed" -v m="$size_mib" -v goal="$6" \
    'BEGIN { printf "  %s (speed ratio %.2f)\n", goal, s }'
}
compare "md5test from a file beside md5sum, $size_mib MiB" \
  "md5test FILE" "'$tool' '$data' >/dev/null" "md5sum FILE" "md5sum '$data' >/dev/null" "goal: >= 0.80"
compare "md5test from standard input beside md5test from the file" \
  "md5test < FILE" "'$tool' <'$data' >/dev/null" "md5test FILE" "'$tool' '$data' >/dev/null" "goal: >= 0.50"
compare "md5test through a pipe beside md5test from the file" \
  "cat FILE | md5test" "cat '$data' | '$tool' >/dev/null" "md5test FILE" "'$tool' '$data' >/dev/null" \
  "goal: >= 0.50"
