#!/usr/bin/env bash
# Installs, builds and runs the system's main job: the recorder's web
# interface on this machine (the configuration service and lighttpd serving
# the CGI programs on 127.0.0.1), until Ctrl-C. Arguments go to
# cgi/serve/serve.sh (see cgi/serve/serve.sh --help), for example
#   bash scripts/main.sh --private-ipc --port 8080
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default
exec bash cgi/serve/serve.sh "$@"
