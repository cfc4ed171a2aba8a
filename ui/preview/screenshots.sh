#!/usr/bin/env bash
# Builds the page, serves it with the fake shell and takes 900 x 650 screenshots
# of each scene with headless Chromium into preview/out/ (not committed).
set -euo pipefail
cd "$(dirname "$0")/.."
port=${PORT:-5179}
out=preview/out
mkdir -p "$out"
npm run build >/dev/null
node preview/serve.mjs "$port" >/dev/null &
server=$!
trap 'kill "$server"' EXIT
sleep 0.5
profile=$(mktemp -d)
for scene in ${SCENES:-dashboard starting starting-stages gpu-detail cpu-no-gpu settings settings-saved settings-files logpanel log-exported crash fallback models settings-models settings-key}; do
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --hide-scrollbars=false --window-size=900,650 \
    --virtual-time-budget=${BUDGET:-2000} --screenshot="$out/$scene.png" \
    "http://127.0.0.1:$port/?scene=$scene" >/dev/null 2>&1
  echo "$out/$scene.png"
done
rm -rf "$profile"
