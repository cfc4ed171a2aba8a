#!/usr/bin/env bash
# Cross-builds llama-server.exe for 64-bit Windows with Debian's mingw-w64 toolchain, from the
# same pinned source as build.sh, and copies it into a folder that runs on a Windows machine
# with nothing installed: the program, its DLLs and the toolchain's runtime DLLs beside them.
#
#   llama-build/build-windows.sh OUT_DIR      build (or take from the cache) and copy into OUT_DIR
#   llama-build/build-windows.sh --print-dir  the cache folder of this pinned version and recipe
#
# Cached like the Linux build, in its own folder under $ZELVORO_CACHE (default ~/.cache/zelvoro):
# llama-server-windows/<version>-<key>.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache_root=${ZELVORO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zelvoro}
jobs=${JOBS:-$(nproc)}
compiler=x86_64-w64-mingw32-g++-posix
objdump=x86_64-w64-mingw32-objdump

source "$here/source.sh"
llama_source_identity

# The CPU back end only, in one variant for every 64-bit x86 processor (SSE2, nothing newer),
# still a module loaded at run time as on Linux, so that the variants of an official release
# can be dropped in beside it. The run-time-selected set (five variants here) and Vulkan would
# each multiply a build that a cold `make test` has no room for.
recipe=2
options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DGGML_NATIVE=OFF
  -DGGML_BACKEND_DL=ON
  -DGGML_CPU_ALL_VARIANTS=OFF
  -DGGML_SSE42=OFF
  -DGGML_AVX=OFF
  -DGGML_AVX2=OFF
  -DGGML_BMI2=OFF
  -DGGML_FMA=OFF
  -DGGML_F16C=OFF
  -DGGML_VULKAN=OFF
  -DGGML_OPENMP=OFF
  -DLLAMA_BUILD_TESTS=OFF
  -DLLAMA_BUILD_EXAMPLES=OFF
  -DLLAMA_BUILD_UI=OFF
  -DLLAMA_USE_PREBUILT_UI=OFF
  -DLLAMA_OPENSSL=OFF
)
toolchain="$here/mingw-w64-shared-runtime.cmake"
# Debian 12's mingw-w64 headers are older than the source expects.
windows_patches=("$here"/patches-windows/*.patch)
# The toolchain goes into the key by what it says, not where this clone keeps it, so that every
# clone on the machine shares one build.
key=$( (echo "windows $package $version $integrity $recipe"; printf '%s\n' "${options[@]}"
        cat "$toolchain" "$here/../cmake/mingw-w64-x86_64.cmake" $(llama_source_patches)
        cat "${windows_patches[@]}"
        "$compiler" --version 2>/dev/null | head -n 1) | sha256sum | cut -c1-16)
cache_dir="$cache_root/llama-server-windows/$version-$key"

if [ "${1:-}" = "--print-dir" ]; then
  echo "$cache_dir"
  exit 0
fi
out_dir=${1:?usage: build-windows.sh OUT_DIR}

say() { echo "[llama-server.exe] $*"; }

for tool in "$compiler" "$objdump"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "build-windows.sh: $tool is missing (package g++-mingw-w64-x86-64-posix);" \
      "scripts/install-deps.sh installs it" >&2
    exit 1
  fi
done

# The DLLs a module imports, one name a line.
imports_of() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r'; }

# Copies into `dir` every DLL its modules import that the toolchain provides (libstdc++ and what
# it needs in turn), then checks that everything else they import is a Windows system DLL: one
# the toolchain has an import library for and does not ship itself.
bundle_runtime_dlls() {
  local dir=$1 added=1 module name found package_of
  while [ "$added" -eq 1 ]; do
    added=0
    for module in "$dir"/*.exe "$dir"/*.dll; do
      while read -r name; do
        [ -e "$dir/$name" ] && continue
        found=$("$compiler" -print-file-name="$name")
        if [ "$found" != "$name" ] && [ -f "$found" ]; then
          cp "$found" "$dir/$name"
          # Shipped with the copyright and licence of the Debian package it came from.
          package_of=$(dpkg -S "$(realpath "$found")" | cut -d: -f1)
          cp "/usr/share/doc/$package_of/copyright" "$dir/LICENSE-$package_of.txt"
          added=1
        fi
      done < <(imports_of "$module")
    done
  done
  local system=() foreign=()
  while read -r name; do
    [ -e "$dir/$name" ] && continue
    local lower=${name,,}
    if [ -f "$("$compiler" -print-file-name="lib${lower%.dll}.a")" ]; then
      system+=("$name")
    else
      foreign+=("$name")
    fi
  done < <(for module in "$dir"/*.exe "$dir"/*.dll; do imports_of "$module"; done | sort -fu)
  if [ ${#foreign[@]} -gt 0 ]; then
    echo "build-windows.sh: the build imports DLLs that are neither beside it nor part of" \
      "Windows: ${foreign[*]}" >&2
    return 1
  fi
  say "imports from Windows only: ${system[*]}"
}

if [ ! -f "$cache_dir/done" ]; then
  work="$cache_dir/work"
  # A build that stopped half-way (a failure, a reboot) goes on from where it was.
  if [ ! -f "$work/source-ready" ]; then
    rm -rf "$cache_dir"
    fetch_llama_source "$work" "${windows_patches[@]}"
  fi
  commit=$(git -C "$work/src" rev-parse --short HEAD)
  say "llama.cpp $(node -p 'require(process.argv[1]).tag' "$work/package/llama/llama.cpp.info.json") ($commit)"

  say "configuring (CPU back end, baseline x86-64, for Windows with mingw-w64)"
  cmake -S "$work/src" -B "$work/build" -G Ninja "-DCMAKE_TOOLCHAIN_FILE=$toolchain" \
    "${options[@]}" >"$work/configure.log" 2>&1 || {
    tail -n 40 "$work/configure.log" >&2
    exit 1
  }
  # The CPU back end is a module loaded at run time, not a link dependency of the server.
  targets=(llama-server ggml-cpu)
  say "building ${targets[*]} with $jobs jobs (the first build takes a while; the result is cached in $cache_dir)"
  start=$(date +%s)
  run_llama_build "$work" "$jobs"
  say "built in $(($(date +%s) - start)) s"

  rm -rf "$cache_dir/bin"
  mkdir -p "$cache_dir/bin"
  cp -a "$work/build/bin/llama-server.exe" "$work/build/bin/"*.dll "$cache_dir/bin/"
  bundle_runtime_dlls "$cache_dir/bin"
  cp "$work/src/LICENSE" "$cache_dir/bin/LICENSE-llama.cpp.txt"
  echo "$package $version $commit windows-x86_64 mingw-w64" >"$cache_dir/bin/SOURCE.txt"
  rm -rf "$work"
  touch "$cache_dir/done"
fi

mkdir -p "$out_dir"
cp -a "$cache_dir/bin/." "$out_dir/"
say "ready in $out_dir"
