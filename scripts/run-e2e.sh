#!/usr/bin/env bash
# The end-to-end suite: the real executable from the portable folder, under Xvfb.
set -euo pipefail
dist_dir=$(cd "${1:?portable folder}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here/tests/e2e"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund
fi
export ZELVORO_DIST="$dist_dir"
export ZELVORO_FIXTURE="${ZELVORO_FIXTURE:-$here/build/release/tests/fixture/fake_llama_server}"
npm test
