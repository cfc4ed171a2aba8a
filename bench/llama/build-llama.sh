#!/usr/bin/env bash
# Builds llama-server (and llama-quantize) from the same pinned llama.cpp source as
# llama-build/build.sh, with other options, for the token-speed benchmark only: by default a
# plain build as llama.cpp's own instructions give it (native to this processor, OpenMP on,
# CPU only), the yardstick the shipped server is measured against. Never part of `make test`.
#
#   bench/llama/build-llama.sh                      the native reference build
#   bench/llama/build-llama.sh [--patch FILE]... [--target NAME]... [-DOPTION=VALUE]...
#                                                   a build with these options instead (used to
#                                                   find what each shipped option is worth)
#
# Prints the cache folder; its bin/ holds the programs and libraries, gguf-py/ the source tree's
# Python package for writing GGUF files. Cached like the shipped build, under
# $ZELVORO_CACHE/llama-bench/, keyed by the pinned package, the options, the patches and (for
# native builds) this processor's features.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cache_root=${ZELVORO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zelvoro}
jobs=${JOBS:-$(nproc)}

patches=()
targets=()
options=()
while [ $# -gt 0 ]; do
  case $1 in
    --patch) patches+=("$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"); shift 2 ;;
    --target) targets+=("$2"); shift 2 ;;
    -D*) options+=("$1"); shift ;;
    *) echo "build-llama.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ ${#options[@]} -eq 0 ] && [ ${#patches[@]} -eq 0 ]; then
  options=(-DGGML_NATIVE=ON -DGGML_OPENMP=ON)
fi
[ ${#targets[@]} -gt 0 ] || targets=(llama-server llama-quantize)
# Whatever the variant, nothing is fetched at build time and nothing but the server is built.
common=(-DCMAKE_BUILD_TYPE=Release -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF
        -DLLAMA_BUILD_UI=OFF -DLLAMA_USE_PREBUILT_UI=OFF -DLLAMA_OPENSSL=OFF
        -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON "-DCMAKE_INSTALL_RPATH=\$ORIGIN")

# shellcheck source=../../llama-build/source.sh
source "$here/llama-build/source.sh"
llama_source_identity

machine=""
# A native build is only right for the processor it was made on.
if printf '%s\n' "${options[@]}" | grep -q '^-DGGML_NATIVE=ON$'; then
  machine=$(grep -m1 '^flags' /proc/cpuinfo)
fi
key=$( (echo "$package $version $integrity 1 $machine"; printf '%s\n' "${common[@]}" "${options[@]}";
        printf '%s\n' "${targets[@]}"; for p in "${patches[@]}"; do cat "$p"; done) |
      sha256sum | cut -c1-16)
bench_root="$cache_root/llama-bench"
cache_dir="$bench_root/$version-$key"
say() { echo "[llama-bench] $*" >&2; }

if [ -f "$cache_dir/done" ]; then
  echo "$cache_dir"
  exit 0
fi

# One unpacked source for every variant, so that the compiler cache serves them all.
source_key=$(echo "$package $version $integrity" | sha256sum | cut -c1-16)
source_dir="$bench_root/source-$version-$source_key"
if [ ! -f "$source_dir/ready" ]; then
  rm -rf "$source_dir"
  mkdir -p "$source_dir"
  fetch_llama_pristine "$source_dir"
  mv "$source_dir/src" "$source_dir/pristine"
  rm -rf "$source_dir/package"
  touch "$source_dir/ready"
fi

work="$cache_dir/work"
mkdir -p "$work"
if [ ! -f "$work/source-ready" ]; then
  rm -rf "$work/src"
  git -c advice.detachedHead=false clone --quiet "$source_dir/pristine" "$work/src"
  for patch in "${patches[@]}"; do git -C "$work/src" apply "$patch"; done
  touch "$work/source-ready"
fi
say "configuring: ${options[*]}"
export CCACHE_BASEDIR="$bench_root"
cmake -S "$work/src" -B "$work/build" -G Ninja "${common[@]}" "${options[@]}" \
  >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; exit 1; }
say "building ${targets[*]} with $jobs jobs into $cache_dir"
start=$(date +%s)
if ! cmake --build "$work/build" -j "$jobs" --target "${targets[@]}" >"$work/build.log" 2>&1; then
  grep -A 20 -m 5 'FAILED\|error:' "$work/build.log" >&2 || tail -n 40 "$work/build.log" >&2
  exit 1
fi
say "built in $(($(date +%s) - start)) s"
mkdir -p "$cache_dir/bin"
cp -a "$work/build/bin/." "$cache_dir/bin/"
cp -a "$work/src/gguf-py" "$cache_dir/gguf-py"
rm -rf "$work"
touch "$cache_dir/done"
echo "$cache_dir"
