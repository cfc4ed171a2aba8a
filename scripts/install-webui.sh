#!/usr/bin/env bash
# Puts the built chat page into the portable folder's webui/, unless that folder holds something
# of the user's. It is ours when it is empty (or missing), when it holds only the placeholder
# page that earlier versions put there, or when it is an earlier copy of the chat page that
# nobody changed: the list of that copy's files with their SHA-256 sums, written beside them,
# must match the folder file for file. Anything else is the user's web site and is kept.
#
#   scripts/install-webui.sh BUILT_PAGE_DIR WEBUI_DIR
set -euo pipefail
page_dir=${1:?folder of the built chat page}
webui_dir=${2:?webui folder}
manifest=.zelvoro-webui.sha256
# The "Replace this page ..." placeholder shipped before the chat page.
placeholder_sha256=b12226c2a550c3c6f7e429c1a92d59bab28fcc44e2c22872b907a023ccba2163

if [ ! -f "$page_dir/index.html" ]; then
  echo "No built chat page in $page_dir (run make chat)" >&2
  exit 1
fi

# The regular files under the folder (symbolic links and others count against "ours" by not
# being listed), as ./relative paths, sorted.
files_in() {
  (cd "$1" && find . -mindepth 1 ! -type d ! -path "./$manifest" | LC_ALL=C sort)
}

is_ours() {
  [ -n "$(ls -A "$webui_dir")" ] || return 0
  if [ -f "$webui_dir/$manifest" ]; then
    local listed present
    listed=$(sed -e 's/^[0-9a-f]\{64\}  //' "$webui_dir/$manifest" | LC_ALL=C sort)
    present=$(files_in "$webui_dir")
    [ "$listed" = "$present" ] || return 1
    # Only regular files were listed, so no link can lead the check outside the folder.
    [ -z "$(cd "$webui_dir" && find . -mindepth 1 ! -type d ! -type f)" ] || return 1
    (cd "$webui_dir" && sha256sum --quiet --strict --check "$manifest" >/dev/null 2>&1)
    return
  fi
  [ "$(ls -A "$webui_dir")" = "index.html" ] && [ -f "$webui_dir/index.html" ] &&
    [ ! -L "$webui_dir/index.html" ] &&
    [ "$(sha256sum <"$webui_dir/index.html" | cut -c1-64)" = "$placeholder_sha256" ]
}

mkdir -p "$webui_dir"
if ! is_ours; then
  echo "Keeping the web site already in $webui_dir"
  exit 0
fi

# Remove exactly what was ours (the listed files, the placeholder, the folders they emptied).
if [ -f "$webui_dir/$manifest" ]; then
  sed -e 's/^[0-9a-f]\{64\}  //' "$webui_dir/$manifest" | while IFS= read -r name; do
    rm -f "$webui_dir/$name"
  done
  rm -f "$webui_dir/$manifest"
else
  rm -f "$webui_dir/index.html"
fi
find "$webui_dir" -mindepth 1 -type d -empty -delete

cp -R "$page_dir/." "$webui_dir/"
(cd "$webui_dir" && files_in . | tr '\n' '\0' | xargs -0 sha256sum >"$manifest")
echo "Chat page installed in $webui_dir"
