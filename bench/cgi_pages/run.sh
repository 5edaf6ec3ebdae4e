#!/usr/bin/env bash
# Latency of the alarm settings page through lighttpd with digest login,
# beside a static file of the same size from the same lighttpd in the same
# run. Each request is one curl (connection, digest challenge and answer), so
# both figures carry the same overhead.
#   bench/cgi_pages/run.sh [build dir] [requests]   (default build/default, 300)
# Goal: median under 5 ms and within 3x of the static file's.
set -euo pipefail
# A private IPC namespace, so that a configuration service already running
# here is not touched; serve.sh then runs as our own child and stops with us.
if [[ -z ${ZT_BENCH_IN_NAMESPACE:-} ]]; then
  ZT_BENCH_IN_NAMESPACE=1 exec unshare --ipc "$0" "$@"
fi
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/default}")
count=${2:-300}
[[ -x $build/bin/Alarm ]] || { echo "no $build/bin/Alarm: build the default preset first" >&2; exit 1; }
work=$(mktemp -d)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cgi/serve/serve.sh --build "$build" --port "$port" --run "$work/run" >"$work/serve.log" 2>&1 &
server=$!
trap 'kill -TERM $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  grep -q "Press Ctrl-C" "$work/serve.log" 2>/dev/null && break
  kill -0 $server 2>/dev/null || { cat "$work/serve.log" >&2; exit 1; }
  sleep 0.1
done
password=${HOSTCFG_DEMO_PASSWORD:-8403}
base=http://127.0.0.1:$port
page=$base/cgi-bin/alarm/Alarm?page=0
get() { curl -s --digest -u "aaa:$password" -o "$2" -w '%{http_code} %{time_total}\n' "$1"; }

read -r code _ < <(get "$page" "$work/page.html")
[[ $code == 200 ]] || { echo "alarm page answered $code" >&2; exit 1; }
size=$(stat -c %s "$work/page.html")
head -c "$size" /dev/urandom | base64 -w 76 | head -c "$size" >"$work/run/www/bench_static.html" 2>/dev/null ||
  { echo "cannot place the static file in the web root" >&2; exit 1; }
static=$base/bench_static.html
read -r code _ < <(get "$static" /dev/null)
[[ $code == 200 ]] || { echo "static file answered $code" >&2; exit 1; }

# measure <url>: prints the median and the requests per second, in ms.
measure() {
  local t0 t1
  t0=$(date +%s.%N)
  for _ in $(seq "$count"); do get "$1" /dev/null; done | awk '{ print $2 * 1000 }' | sort -n >"$work/times"
  t1=$(date +%s.%N)
  awk -v n="$count" -v a="$t0" -v b="$t1" '{ v[NR] = $1 } END { printf "%.2f %.0f\n", v[int((NR + 1) / 2)], n / (b - a) }' "$work/times"
}
read -r page_median page_rate < <(measure "$page")
read -r static_median static_rate < <(measure "$static")
printf "%-34s %10s %10s\n" "" "median ms" "req/s"
printf "%-34s %10s %10s\n" "alarm settings page ($size bytes)" "$page_median" "$page_rate"
printf "%-34s %10s %10s\n" "static file (same size)" "$static_median" "$static_rate"
awk -v p="$page_median" -v s="$static_median" 'BEGIN { printf "ratio page/static: %.2f (goal: median < 5 ms, ratio <= 3)\n", p / s }'
