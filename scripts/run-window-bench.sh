#!/usr/bin/env bash
# The whole-window benchmark (bench/window/flood.mjs): the portable folder's executable under
# Xvfb with the stand-in server flooding it, driven over DevTools like the end-to-end suites.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here/tests/e2e"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund
fi
export ZELVORO_DIST="${ZELVORO_DIST:-$here/dist}"
export ZELVORO_FIXTURE="${ZELVORO_FIXTURE:-$here/build/release/tests/fixture/fake_llama_server}"
node "$here/bench/window/flood.mjs"
