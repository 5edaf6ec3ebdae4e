#!/usr/bin/env bash
# Installs, builds and runs the system's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default
echo "Built programs (build/default/bin):"
ls -1 build/default/bin 2>/dev/null || true
echo "Built modules (build/default/lib):"
ls -1 build/default/lib 2>/dev/null || true
