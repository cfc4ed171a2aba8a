#!/usr/bin/env bash
# Lays out the portable folder a user gets: the executable with llama/, models/ and webui/
# beside it. Files a user put there (their llama-server, models, config.json) are kept.
set -euo pipefail
build_dir=${1:?build folder}
dist_dir=${2:?portable folder}
here=$(cd "$(dirname "$0")/.." && pwd)

mkdir -p "$dist_dir/llama" "$dist_dir/models" "$dist_dir/webui"
install -m 755 "$build_dir/zelvoro" "$dist_dir/zelvoro"

# The llama-server we build goes in where llama/ holds nothing of the user's: it is empty, or
# holds only our README or an earlier copy of our own build (SOURCE.txt names it).
llama_dir="$dist_dir/llama"
if [ -z "$(ls -A "$llama_dir")" ] || [ -f "$llama_dir/SOURCE.txt" ] ||
   [ "$(ls -A "$llama_dir")" = "README.txt" ]; then
  rm -f "$llama_dir/README.txt"
  bash "$here/llama-build/build.sh" "$llama_dir"
  cp "$here/dist-template/llama/README.txt" "$llama_dir/README.txt"
else
  echo "Keeping the llama-server already in $llama_dir"
fi
# The chat page goes in where webui/ holds nothing of the user's.
bash "$here/scripts/install-webui.sh" "$here/chat/dist" "$dist_dir/webui"
# A tiny real model, so a first start has something to load.
if [ -z "$(ls -A "$dist_dir/models")" ]; then
  cp "$here/dist-template/models/tiny-random-llama.gguf" "$dist_dir/models/"
fi
echo "Portable folder ready: $dist_dir"
