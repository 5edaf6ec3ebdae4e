#!/usr/bin/env bash
# Latency of the alarm settings page through lighttpd with digest login,
# beside a static file of the same size from the same lighttpd in the same
# run. Each request is one curl (connection, digest challenge and answer), so
# both figures carry the same overhead.
#   bench/cgi_pages/run.sh [build dir] [requests]   (default build/default, 300)
# The two run request by request, interleaved (bench/interleave, built by
# the bench preset, or $ZT_INTERLEAVE): min and median of each, ratio of
# the medians. Goal: median under 5 ms and within 3x of the static file's.
set -euo pipefail
# A private IPC namespace, so that a configuration service already running
# here is not touched; serve.sh then runs as our own child and stops with us.
if [[ -z ${ZT_BENCH_IN_NAMESPACE:-} ]]; then
  ZT_BENCH_IN_NAMESPACE=1 exec unshare --ipc "$0" "$@"
fi
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/default}")
count=${2:-300}
interleave=$(realpath "${ZT_INTERLEAVE:-build/bench/bench/interleave}")
[[ -x $interleave ]] || { echo "no $interleave: build the bench preset (target interleave) first" >&2; exit 1; }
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

# One request of each per round, the order alternating, through the shared
# interleaving helper; each round's figure is curl's own total time.
"$interleave" --figure --scale 1000 --unit ms "$count" "alarm settings page beside a static file of $size bytes" \
  "alarm settings page (digest login)" \
  "curl -s --digest -u 'aaa:$password' -o /dev/null -w '%{time_total}\\n' '$page'" \
  "static file (same size, same login)" \
  "curl -s --digest -u 'aaa:$password' -o /dev/null -w '%{time_total}\\n' '$static'" | tee "$work/report"
awk '/^medians/ { printf "page median %.2f ms, page/static %.2f (goal: median < 5 ms, ratio <= 3)\n", $2 * 1000, $3 > 0 ? $2 / $3 : 0 }' \
  "$work/report"
