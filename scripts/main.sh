#!/usr/bin/env bash
# Installs, builds and runs the system's main job: the recorder's web
# interface on this machine (the configuration service, the recording
# application's stand-in and lighttpd serving the CGI programs on
# 127.0.0.1), until Ctrl-C. Only what the main job runs is built, with the
# build tool's progress lines. Arguments go to cgi/serve/serve.sh (see
# cgi/serve/serve.sh --help), for example
#   bash scripts/main.sh --private-ipc --port 8080
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
echo "Building the web interface's programs (build/default; a first build takes a few minutes)..."
cmake --preset default >/dev/null
cmake --build --preset default -j "${ZT_JOBS:-$(nproc)}" --target \
  Hostcfg Alarm Cameras Orvbrowser Lodex Rollcall cgi_log webpass cfg_image recorder_app
exec bash cgi/serve/serve.sh "$@"
