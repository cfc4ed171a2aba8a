#!/usr/bin/env bash
# Lays out the portable folder a user gets: the executable with llama/, models/ and webui/
# beside it. Files a user put there (their llama-server, models, config.json) are kept.
set -euo pipefail
build_dir=${1:?build folder}
dist_dir=${2:?portable folder}
here=$(cd "$(dirname "$0")/.." && pwd)

mkdir -p "$dist_dir/llama" "$dist_dir/models" "$dist_dir/webui"
install -m 755 "$build_dir/zelvoro" "$dist_dir/zelvoro"

if [ -z "$(ls -A "$dist_dir/llama")" ]; then
  cp "$here/dist-template/llama/README.txt" "$dist_dir/llama/README.txt"
fi
if [ -z "$(ls -A "$dist_dir/webui")" ]; then
  cp -r "$here/dist-template/webui/." "$dist_dir/webui/"
fi
# A tiny real model, where the shared material is at hand, so a first start has something to load.
shared_model="$here/../shared/models/tiny-random-llama.gguf"
if [ -z "$(ls -A "$dist_dir/models")" ] && [ -f "$shared_model" ]; then
  cp "$shared_model" "$dist_dir/models/"
fi
echo "Portable folder ready: $dist_dir"
