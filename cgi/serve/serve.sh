#!/usr/bin/env bash
# Serves the recorder's web interface on this machine: the configuration
# service (Hostcfg) with its demonstration configuration, or the image given
# with --image (default ./CFG_SHM when it exists), and lighttpd running the
# CGI programs on 127.0.0.1, until Ctrl-C. At the end the segment, semaphore
# and queue are removed and nothing of the run keeps running.
#
#   cgi/serve/serve.sh [--build DIR] [--port N] [--run DIR] [--image FILE]
#                    [--user NAME] [--model BRAND:MODEL] [--private-ipc]
#                    [--cgi PROGRAM]...
#
#   --build        build folder with bin/ (default build/default)
#   --port         port on 127.0.0.1 (default: a free one, printed at start)
#   --run          folder of the run: web root, password file, logs
#                  (default <build>/run/web; emptied at start)
#   --image        raw configuration image to start from
#   --user         demonstration user (default aaa); its password is taken
#                  from $HOSTCFG_DEMO_PASSWORD (default 8403): change both
#   --model        model block brand:model, which names the realm (default 0:0)
#   --private-ipc  run everything in an IPC namespace of its own, so that a
#                  service already running on this machine is not touched
#   --cgi          one more program to serve under /cgi-bin/
#
# The web root gets cgi/serve/webroot/ and every other cgi/<part>/webroot/
# folder of the source tree (page templates go in their cgi-bin/), and the
# recorder's CGI programs that the build has made.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
invoked_from=$PWD

build=$src/build/default
port=0
run=""
image=""
user=aaa
model=0:0
private_ipc=0
in_namespace=0
extra_cgi=()
args=("$@")
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --run) run=$2; shift 2 ;;
    --image) image=$2; shift 2 ;;
    --user) user=$2; shift 2 ;;
    --model) model=$2; shift 2 ;;
    --private-ipc) private_ipc=1; shift ;;
    --in-namespace) in_namespace=1; shift ;;
    --cgi) extra_cgi+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "serve.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

if ((private_ipc && !in_namespace)); then
  # A new IPC namespace needs root; elsewhere a user namespace brings it.
  if unshare --ipc true 2>/dev/null; then
    exec unshare --ipc "$0" "${args[@]}" --in-namespace
  fi
  exec unshare --user --map-root-user --ipc "$0" "${args[@]}" --in-namespace
fi

hostcfg=$build/bin/Hostcfg
[[ -x $hostcfg ]] || { echo "serve.sh: no $hostcfg; build first (cmake --build --preset default)" >&2; exit 1; }
command -v lighttpd >/dev/null || { echo "serve.sh: lighttpd is not installed (scripts/install-deps.sh)" >&2; exit 1; }

# The configuration objects live under one fixed key: a second service on
# the same objects would remove them under the first one's feet.
if ipcs -q 2>/dev/null | grep -qi '^0x00000660 ' || ipcs -m 2>/dev/null | grep -qi '^0x00000660 '; then
  echo "serve.sh: a configuration service already runs here (key 0x660); stop it or use --private-ipc" >&2
  exit 1
fi

[[ -n $run ]] || run=$build/run/web
mkdir -p "$run"
run=$(cd "$run" && pwd)
root=$run/www
rm -rf "$root" "$run"/lighttpd-error.log "$run"/htpasswd
mkdir -p "$root/cgi-bin"
cp -R "$src/cgi/serve/webroot/." "$root/"
for dir in "$src"/cgi/*/webroot; do
  [[ $dir == "$src/cgi/serve/webroot" ]] || cp -R "$dir/." "$root/"
done
for prog in Alarm Cameras Orvbrowser Lodex Rollcall log; do
  [[ -x $build/bin/$prog ]] || continue
  # A program whose templates have a folder of their own (named after it in
  # lower case) runs there, beside them.
  dest=$root/cgi-bin
  [[ -d $dest/${prog,,} ]] && dest=$dest/${prog,,}
  cp "$build/bin/$prog" "$dest/"
done
for prog in "${extra_cgi[@]}"; do
  cp "$prog" "$root/cgi-bin/"
done

if [[ -z $image && -f $invoked_from/CFG_SHM ]]; then
  image=$invoked_from/CFG_SHM
fi
passwd=$run/htpasswd
realm=$("$hostcfg" -m "$model" -R)
if [[ $port == 0 ]]; then
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi

sed -e "s|@PORT@|$port|" -e "s|@WEB_ROOT@|$root|" -e "s|@RUN_DIR@|$run|" \
    -e "s|@PASSWD_FILE@|$passwd|" -e "s|@REALM@|$realm|" \
    "$src/cgi/serve/lighttpd.conf.in" >"$run/lighttpd.conf"

hostcfg_pid=""
lighttpd_pid=""
stopping=0
stop() {
  ((stopping)) && return
  stopping=1
  trap '' INT TERM
  [[ -n $lighttpd_pid ]] && kill -TERM "$lighttpd_pid" 2>/dev/null || true
  [[ -n $hostcfg_pid ]] && kill -TERM "$hostcfg_pid" 2>/dev/null || true
  [[ -n $lighttpd_pid ]] && wait "$lighttpd_pid" 2>/dev/null || true
  [[ -n $hostcfg_pid ]] && wait "$hostcfg_pid" 2>/dev/null || true
  # Hostcfg removes the objects itself; should it have died without doing
  # so, they go here.
  ipcrm -Q 0x660 2>/dev/null || true
  ipcrm -M 0x660 2>/dev/null || true
  ipcrm -S 0x660 2>/dev/null || true
  echo "Recorder web interface stopped."
}
trap 'stop; exit 0' INT TERM
trap stop EXIT

hostcfg_args=(-p "$passwd" -u "$user" -m "$model" -f "$run/firmware.bin")
[[ -n $image ]] && hostcfg_args+=(-c "$image") || hostcfg_args+=(-c "$run/no-image")
# The service writes its debug log to standard error: kept in the run folder.
(cd "$run" && exec "$hostcfg" "${hostcfg_args[@]}" 2>"$run/hostcfg.log") &
hostcfg_pid=$!
for _ in $(seq 100); do
  [[ -f $passwd ]] && break
  kill -0 "$hostcfg_pid" 2>/dev/null || { echo "serve.sh: Hostcfg ended at start" >&2; exit 1; }
  sleep 0.1
done
[[ -f $passwd ]] || { echo "serve.sh: Hostcfg wrote no password file" >&2; exit 1; }

lighttpd -D -f "$run/lighttpd.conf" &
lighttpd_pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$lighttpd_pid" 2>/dev/null || { echo "serve.sh: lighttpd ended at start; see $run/lighttpd-error.log" >&2; exit 1; }
  sleep 0.1
done

echo "Recorder web interface: http://127.0.0.1:$port/"
echo "  realm \"$realm\", user \"$user\", password from HOSTCFG_DEMO_PASSWORD (default 8403): change them"
[[ -n $image ]] && echo "  configuration image: $image" || echo "  configuration: demonstration (user $user as administrator)"
echo "  run folder: $run (service log hostcfg.log; uploaded firmware goes to firmware.bin)"
echo "Press Ctrl-C to stop."
wait "$lighttpd_pid" || true
lighttpd_pid=""
