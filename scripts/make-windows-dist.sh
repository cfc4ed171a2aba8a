#!/usr/bin/env bash
# Lays out what this machine can build of the Windows portable folder (docs/windows.md) and
# zips it; the program itself, zelvoro.exe with the Qt runtime, is built on Windows, which
# completes the folder and zips it again.
#
#   scripts/make-windows-dist.sh VERSION_FILE OUT_DIR [BUILT_PAGE_DIR]
#
# OUT_DIR/zelvoro-<version>-windows-x86_64/
#   llama/    llama-server.exe cross-built from the pinned source, its DLLs, licences, README.txt
#   models/   the tiny model, so that a first start has something to load
#   webui/    the chat page
# OUT_DIR/zelvoro-<version>-windows-x86_64-parts.zip, the same folder zipped.
set -euo pipefail
version=$(cat "${1:?version file}")
mkdir -p "${2:?output folder}"
out_dir=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
page_dir=${3:-$here/chat/dist}

name="zelvoro-$version-windows-x86_64"
folder="$out_dir/$name"
zip_file="$out_dir/$name-parts.zip"
rm -rf "$folder" "$zip_file"
mkdir -p "$folder/llama" "$folder/models" "$folder/webui"

bash "$here/llama-build/build-windows.sh" "$folder/llama"
cp "$here/dist-template/llama-windows/README.txt" "$folder/llama/README.txt"
bash "$here/scripts/install-webui.sh" "$page_dir" "$folder/webui"
cp "$here/dist-template/models/tiny-random-llama.gguf" "$folder/models/"

# One top folder, times of the commit, files in name order: two builds of one commit give the
# same bytes. Zip keeps local times, so the clock is UTC for it.
commit_time=$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)
find "$folder" -exec touch -h -d "@$commit_time" {} +
(cd "$out_dir" && find "$name" | LC_ALL=C sort | TZ=UTC zip -X -q -9 -@ "$zip_file")
echo "Windows portable folder, without the program, ready:"
echo "  $folder"
echo "  $zip_file"
