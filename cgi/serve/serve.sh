#!/usr/bin/env bash
# Serves the recorder's web interface on this machine: the configuration
# service (Hostcfg), the recording application's stand-in (recorder_app),
# which answers the pages' DHCP, clock, log, search and disk-map requests
# with demonstration values, and lighttpd running the CGI programs on
# 127.0.0.1, until Ctrl-C. At Ctrl-C the settings are saved to the run
# folder's CFG_SHM, which the next start loads; then the segment, semaphore
# and queue are removed and nothing of the run keeps running.
#
#   cgi/serve/serve.sh [--build DIR] [--port N] [--run DIR] [--image FILE]
#                    [--fresh] [--no-recorder] [--user NAME]
#                    [--model BRAND:MODEL] [--private-ipc] [--cgi PROGRAM]...
#
#   --build        build folder with bin/ (default build/default)
#   --port         port on 127.0.0.1 (default: a free one, printed at start)
#   --run          folder of the run: web root, password file, logs, saved
#                  settings (default <build>/run/web; all but CFG_SHM is
#                  removed at start, also an earlier run's firmware.bin)
#   --image FILE   raw configuration image to start from (default: the run
#                  folder's CFG_SHM, else ./CFG_SHM, else the demonstration
#                  configuration); FILE itself is never written
#   --fresh        start from the demonstration configuration, whatever was
#                  saved (the run folder's CFG_SHM is replaced at Ctrl-C)
#   --no-recorder  leave out the recording application's stand-in: the
#                  pages' requests to it stay unanswered
#   --user         demonstration user (default aaa, at most 12 characters);
#                  its password is taken from $HOSTCFG_DEMO_PASSWORD
#                  (default 8403, at most 8 characters): change both
#   --model        model block brand:model[:cameras], which names the realm,
#                  with the number of analog cameras (default 0:0:16)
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
fresh=0
recorder=1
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
    --fresh) fresh=1; shift ;;
    --no-recorder) recorder=0; shift ;;
    --user) user=$2; shift 2 ;;
    --model) model=$2; shift 2 ;;
    --private-ipc) private_ipc=1; shift ;;
    --in-namespace) in_namespace=1; shift ;;
    --cgi) extra_cgi+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "serve.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

# Paths given relative to where the script was started; the service runs in
# the run folder.
abspath() { [[ $1 == /* ]] && echo "$1" || echo "$invoked_from/$1"; }
build=$(abspath "$build")
[[ -n $image ]] && image=$(abspath "$image")
for i in "${!extra_cgi[@]}"; do extra_cgi[i]=$(abspath "${extra_cgi[i]}"); done

password=${HOSTCFG_DEMO_PASSWORD:-8403}
# The user records hold 12 name and 8 password characters; say so here
# rather than in the service's log.
if ((${#user} > 12)); then
  echo "serve.sh: the user name \"$user\" has ${#user} characters; at most 12 fit a user record" >&2
  exit 2
fi
if ((${#password} > 8)); then
  echo "serve.sh: HOSTCFG_DEMO_PASSWORD has ${#password} characters; at most 8 fit a user record" >&2
  exit 2
fi
if ((fresh)) && [[ -n $image ]]; then
  echo "serve.sh: --fresh and --image exclude each other" >&2
  exit 2
fi

if ((private_ipc && !in_namespace)); then
  # A new IPC namespace needs root; elsewhere a user namespace brings it.
  if unshare --ipc true 2>/dev/null; then
    exec unshare --ipc "$0" "${args[@]}" --in-namespace
  fi
  exec unshare --user --map-root-user --ipc "$0" "${args[@]}" --in-namespace
fi

hostcfg=$build/bin/Hostcfg
saver=$build/bin/cfg_image
recorder_app=$build/bin/recorder_app
for prog in "$hostcfg" "$saver"; do
  [[ -x $prog ]] || { echo "serve.sh: no $prog; build first (bash scripts/build.sh)" >&2; exit 1; }
done
if ((recorder)) && [[ ! -x $recorder_app ]]; then
  echo "serve.sh: no $recorder_app; build it, or start with --no-recorder" >&2
  exit 1
fi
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
saved=$run/CFG_SHM
root=$run/www
# Everything of an earlier run goes but its saved settings.
rm -rf "$root" "$run/programs" "$run"/*.log "$run/htpasswd" "$run/firmware.bin" "$run/firmware.bin.part" \
  "$saved.part" "$run/lighttpd.conf" "$run/lighttpd.pid"
mkdir -p "$root/cgi-bin" "$run/programs"
cp -R "$src/cgi/serve/webroot/." "$root/"
for dir in "$src"/cgi/*/webroot; do
  [[ $dir == "$src/cgi/serve/webroot" ]] || cp -R "$dir/." "$root/"
done
for prog in Alarm Cameras Orvbrowser Lodex Rollcall; do
  [[ -x $build/bin/$prog ]] || continue
  # A program whose templates have a folder of their own (named after it in
  # lower case) runs there, beside them.
  dest=$root/cgi-bin
  [[ -d $dest/${prog,,} ]] && dest=$dest/${prog,,}
  cp "$build/bin/$prog" "$dest/"
done
if [[ -x $build/bin/log ]]; then
  # The log program is no CGI program: it runs behind its wrapper.
  cp "$build/bin/log" "$run/programs/log"
  sed "s|@LOG_PROGRAM@|$run/programs/log|" "$src/cgi/serve/log.cgi.in" >"$root/cgi-bin/log"
  chmod 755 "$root/cgi-bin/log"
fi
for prog in "${extra_cgi[@]}"; do
  cp "$prog" "$root/cgi-bin/"
done

if ((fresh)); then
  image=""
elif [[ -z $image && -f $saved ]]; then
  image=$saved
elif [[ -z $image && -f $invoked_from/CFG_SHM ]]; then
  image=$invoked_from/CFG_SHM
fi
passwd=$run/htpasswd
realm=$("$hostcfg" -m "$model" -R)
# The pages' frame names the model.
IFS=: read -r brand model_index cameras <<<"$model"
ip_cameras=2
[[ $brand == 2 || $model_index == 1 ]] && ip_cameras=4
printf 'var MODEL_NAME = "%s";\nvar MODEL_CAMERAS = %d;\nvar MODEL_IP_CAMERAS = %d;\n' \
  "$realm" "${cameras:-16}" "$ip_cameras" >"$root/js/model.js"
if [[ $port == 0 ]]; then
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi

sed -e "s|@PORT@|$port|" -e "s|@WEB_ROOT@|$root|" -e "s|@RUN_DIR@|$run|" \
    -e "s|@PASSWD_FILE@|$passwd|" -e "s|@REALM@|$realm|" \
    "$src/cgi/serve/lighttpd.conf.in" >"$run/lighttpd.conf"

hostcfg_pid=""
recorder_pid=""
lighttpd_pid=""
stopping=0
stop() {
  ((stopping)) && return
  stopping=1
  trap '' INT TERM
  [[ -n $lighttpd_pid ]] && kill -TERM "$lighttpd_pid" 2>/dev/null || true
  [[ -n $lighttpd_pid ]] && wait "$lighttpd_pid" 2>/dev/null || true
  # No page runs any more: the segment holds the last store.
  if [[ -n $hostcfg_pid ]] && kill -0 "$hostcfg_pid" 2>/dev/null; then
    if "$saver" "$saved"; then
      echo "Settings saved to $saved (the next start loads them; --fresh starts anew)."
    else
      echo "serve.sh: the settings could not be saved; $saved is unchanged" >&2
    fi
  fi
  [[ -n $recorder_pid ]] && kill -TERM "$recorder_pid" 2>/dev/null || true
  [[ -n $recorder_pid ]] && wait "$recorder_pid" 2>/dev/null || true
  [[ -n $hostcfg_pid ]] && kill -TERM "$hostcfg_pid" 2>/dev/null || true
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

# The configuration objects are open to the group of the web server's user
# (lighttpd runs as ours) and to no other local user.
hostcfg_args=(-p "$passwd" -u "$user" -m "$model" -f "$run/firmware.bin" -g "$(id -g)")
[[ -n $image ]] && hostcfg_args+=(-c "$image") || hostcfg_args+=(-c "$run/no-image")
# The stand-in takes the application's requests from the queue itself.
((recorder)) && hostcfg_args+=(-A)
# Everything the service writes goes to its log; its own complaints and the
# firmware it saved are also shown here.
(cd "$run" && exec "$hostcfg" "${hostcfg_args[@]}") \
  > >(tee -a "$run/hostcfg.log" | grep --line-buffered '^firmware image' || true) \
  2> >(tee -a "$run/hostcfg.log" | grep --line-buffered '^Hostcfg:' >&2 || true) &
hostcfg_pid=$!
for _ in $(seq 100); do
  [[ -f $passwd ]] && break
  kill -0 "$hostcfg_pid" 2>/dev/null || { sleep 0.2; echo "serve.sh: Hostcfg ended at start; see $run/hostcfg.log" >&2; exit 1; }
  sleep 0.1
done
[[ -f $passwd ]] || { echo "serve.sh: Hostcfg wrote no password file; see $run/hostcfg.log" >&2; exit 1; }

if ((recorder)); then
  # A short demonstration event log, dated at this start.
  day=$(date '+%Y/%m/%d')
  "$recorder_app" --log "$day 08:00:05|System started. " --log "$day 08:00:09|Disk 1 ready. " \
    --log "$day 09:12:40|Video loss on camera 3. " --log "$day 09:13:02|Video restored on camera 3. " \
    --log "$day 10:30:17|Alarm input 2 triggered. " >"$run/recorder_app.log" 2>&1 &
  recorder_pid=$!
  for _ in $(seq 100); do
    grep -q '^ready' "$run/recorder_app.log" 2>/dev/null && break
    kill -0 "$recorder_pid" 2>/dev/null || { echo "serve.sh: recorder_app ended at start; see $run/recorder_app.log" >&2; exit 1; }
    sleep 0.1
  done
fi

lighttpd -D -f "$run/lighttpd.conf" &
lighttpd_pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$lighttpd_pid" 2>/dev/null || { echo "serve.sh: lighttpd ended at start; see $run/lighttpd-error.log" >&2; exit 1; }
  sleep 0.1
done

echo "Recorder web interface: http://127.0.0.1:$port/"
echo "  realm \"$realm\", user \"$user\", password from HOSTCFG_DEMO_PASSWORD (default 8403): change them"
if [[ -n $image ]]; then
  echo "  settings from: $image"
else
  echo "  settings: demonstration (user $user as administrator)"
fi
if ((recorder)); then
  echo "  recording application: its stand-in, with demonstration answers (log recorder_app.log)"
else
  echo "  recording application: none (--no-recorder): DHCP, clock, log, search and disk maps stay unanswered"
fi
echo "  run folder: $run (service log hostcfg.log; uploaded firmware goes to firmware.bin)"
echo "Press Ctrl-C to stop; the settings are then saved to $saved."
wait "$lighttpd_pid" || true
lighttpd_pid=""
