#!/usr/bin/env bash
# Builds the two artefacts a user installs Zelvoro from, out of one release build:
#   zelvoro_<version>_amd64.deb             the Debian package (/opt/zelvoro, the zelvoro command,
#                                           a menu entry, the icon)
#   zelvoro-<version>-linux-x86_64.tar.gz   the portable folder as `make dist` lays it out
# Both carry the same program, llama-server and web page. lintian must find no error.
set -euo pipefail
build_dir=$(cd "${1:?release build folder}" && pwd)
mkdir -p "${2:?folder for the packages}"
out_dir=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)

version=$(cat "$build_dir/version.txt")
name="zelvoro-$version-linux-x86_64"
deb="zelvoro_${version}_amd64.deb"
stage="$build_dir/package-stage"

rm -rf "$stage"
mkdir -p "$stage"
bash "$here/scripts/make-dist.sh" "$build_dir" "$stage/$name"
# The build keeps its debugging information and symbols; what users get does not.
find "$stage/$name/zelvoro" "$stage/$name/llama" -type f | while read -r file; do
  if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    strip --strip-unneeded "$file"
  fi
done
# Libraries are loaded, not run: not executable (CMake installs them 0755).
find "$stage/$name/llama" -type f -name '*.so*' -exec chmod 0644 {} +

# The archive: one top folder, files owned by root, times of the commit, so that two builds of
# one commit give the same bytes.
commit_time=$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)
rm -f "$out_dir/$name.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$commit_time" \
  -C "$stage" -cf - "$name" | gzip -9 -n >"$out_dir/$name.tar.gz"

# The package takes llama/ and webui/ from the folder just laid out.
# Only the program and the package's own files are installed: the tests and benchmarks of the
# same build need not be built.
cmake -S "$here" -B "$build_dir" -DZELVORO_PACKAGE_FROM="$stage/$name" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build_dir" -j "${JOBS:-2}" --target zelvoro packaging/all
rm -rf "$build_dir/cpack" "$out_dir/$deb"
(cd "$build_dir" && cpack -G DEB -B "$build_dir/cpack" >"$build_dir/cpack.log") || {
  cat "$build_dir/cpack.log" >&2
  exit 1
}
mv "$build_dir/cpack/$deb" "$out_dir/$deb"

echo "Checking $deb with lintian"
lintian --fail-on error --suppress-tags-from-file /dev/null "$out_dir/$deb"
echo "Packages ready:"
echo "  $out_dir/$deb"
echo "  $out_dir/$name.tar.gz"
