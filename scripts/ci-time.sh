#!/usr/bin/env bash
# Runs .ci/run as CI does, on a fresh clone of HEAD pinned to two cores
# (taskset -c 0,1), and prints the time of each step and the whole. The
# compiler cache is off unless ZT_CCACHE=1, so the figure is a cold build's.
#   scripts/ci-time.sh [folder]   (default: a new temporary folder, removed after)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
keep=${1:-}
work=${keep:-$(mktemp -d /tmp/zt_ci_time.XXXXXX)}
[[ -n $keep ]] || trap 'rm -rf "$work"' EXIT
git clone -q . "$work/clone"
log=$work/ci.log
start=$SECONDS
status=0
(cd "$work/clone" && CI=true ZT_CCACHE=${ZT_CCACHE:-0} taskset -c 0,1 bash .ci/run) >"$log" 2>&1 || status=$?
total=$((SECONDS - start))
grep -E '^== .*: [0-9]+ s$' "$log" || true
echo "== total on two cores: $total s (exit status $status; log: $log)"
[[ -n $keep ]] || { ((status == 0)) || tail -n 60 "$log"; }
exit "$status"
