#!/usr/bin/env bash
# Runs the browser test of the web interface on one build:
#   run.sh SOURCE_DIR BUILD_DIR
# playwright-core comes from the npm registry, pinned by package-lock.json,
# installed with `npm ci` into BUILD_DIR/web-test-node (again only when the
# lock file changed); the test runs there, in an IPC namespace of its own so
# that it leaves any configuration service of this machine alone.
# Screenshots: BUILD_DIR/web-test/screenshots/. Exit 77: skipped.
set -euo pipefail
src=$1
build=$2
here=$src/cgi/serve/tests/browser
node_dir=$build/web-test-node
chromium=${CHROMIUM:-/usr/bin/chromium}

for tool in node npm lighttpd; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/install-deps.sh)"; exit 77; }
done
[[ -x $chromium ]] || { echo "skipped: no $chromium (scripts/install-deps.sh)"; exit 77; }

mkdir -p "$node_dir"
if ! cmp -s "$here/package-lock.json" "$node_dir/package-lock.json" || [[ ! -d $node_dir/node_modules/playwright-core ]]; then
  cp "$here/package.json" "$here/package-lock.json" "$node_dir/"
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
cp "$here/web_test.mjs" "$here/web_stores.mjs" "$node_dir/"

cmd=(node "$node_dir/web_test.mjs" --source "$src" --build "$build" --out "$build/web-test")
if unshare --ipc true 2>/dev/null; then
  exec unshare --ipc "${cmd[@]}"
fi
exec unshare --user --map-root-user --ipc "${cmd[@]}"
