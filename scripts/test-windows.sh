#!/usr/bin/env bash
# Cross-builds the core and its tests for 64-bit Windows (preset "windows") and runs them under
# Wine in a throw-away prefix, then the supervisor against the real llama-server.exe
# (llama-build/build-windows.sh) when its build is cached. Non-interactive, bounded in time, and
# leaves no Wine process or prefix behind. JOBS sets the build's parallelism (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
compiler=x86_64-w64-mingw32-g++-posix
jobs=${JOBS:-2}

missing=()
command -v "$compiler" >/dev/null 2>&1 ||
  missing+=("the mingw-w64 compiler $compiler (package g++-mingw-w64-x86-64-posix)")
[ -x "$wine" ] || missing+=("the Wine launcher $wine (package wine64)")
[ -x "$wineserver" ] || missing+=("the Wine server $wineserver (package wine64)")
[ -f /usr/src/googletest/CMakeLists.txt ] ||
  missing+=("the GoogleTest sources in /usr/src/googletest (package googletest)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "test-windows: cannot build and run the Windows tests; missing:" >&2
  printf '  - %s\n' "${missing[@]}" >&2
  echo "Run scripts/install-deps.sh (or 'make deps') to install them." >&2
  exit 1
fi

stage() { python3 scripts/stage.py "$@"; }

started=$SECONDS
# The supervisor against the real llama-server.exe, when its cross-build is in the cache (or
# ZELVORO_WINDOWS_SERVER=build asks for it here; =skip leaves it out): built cold, it would take
# about a quarter of an hour more than a cold `make test` can spare. `make windows-server`
# builds it once.
llama_dir=$PWD/build/windows/llama-server
llama_cache=$(bash llama-build/build-windows.sh --print-dir)
rm -rf "$llama_dir"
if [ "${ZELVORO_WINDOWS_SERVER:-}" = skip ]; then
  llama_dir=
elif [ -f "$llama_cache/done" ] || [ "${ZELVORO_WINDOWS_SERVER:-}" = build ]; then
  echo "== llama-server.exe, cross-built from the pinned source (or taken from its cache)"
  stage --limit 3600 "llama-server.exe for Windows (cross-built, unless cached)" -- \
    env JOBS="$jobs" bash llama-build/build-windows.sh "$llama_dir"
else
  llama_dir=
fi

echo "== Building the core and its tests for Windows (build/windows)"
stage "windows build" -- sh -c \
  "cmake --preset windows -DZELVORO_LLAMA_SERVER_DIR='$llama_dir' && cmake --build --preset windows -j $jobs"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/zelvoro-wine.XXXXXX")
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko install prompts, and no menu entries written into the user's home. No
# debugger either: a program that crashes (the stand-in server does so on purpose) then ends at
# once with its exception code, where Wine's debugger would add a second or wait on a dialog.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

# The server is kept alive for the whole run, and the prefix's background services are started
# here with their output going nowhere. Otherwise the first test that needs a service (the
# network ones do) starts it with that test's output pipe, and the test runner waits on that
# pipe until its timeout.
echo "== Preparing a fresh Wine prefix"
"$wineserver" -p
if ! timeout 180 "$wine" wineboot -i </dev/null >/dev/null 2>&1; then
  echo "test-windows: could not initialise the Wine prefix $prefix" >&2
  exit 1
fi
# Windows without a screen: the null graphics driver lets a program create (hidden) windows
# without X, as the consoles of the servers (created without a window) may. The prefix's
# desktop process has already started without any driver, and every window would then wait ten
# seconds for it: the Wine server and its services are started again to pick the driver up.
if ! timeout 60 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
  </dev/null >/dev/null 2>&1; then
  echo "test-windows: could not select Wine's null graphics driver" >&2
  exit 1
fi
"$wineserver" -k
"$wineserver" -w
"$wineserver" -p
if ! timeout 180 "$wine" wineboot </dev/null >/dev/null 2>&1; then
  echo "test-windows: could not restart the Wine prefix $prefix" >&2
  exit 1
fi

echo "== Running the tests under Wine"
stage --limit 1800 "windows tests" -- ctest --preset windows -j "$jobs" -LE real_server
if [ -n "$llama_dir" ]; then
  echo "== Running the supervisor against the real llama-server.exe under Wine"
  stage --limit 1800 "windows tests, real llama-server.exe" -- \
    ctest --preset windows -L real_server --output-on-failure
else
  echo "== Skipped: the supervisor against the real llama-server.exe (ZELVORO_WINDOWS_SERVER=skip,"
  echo "   or no cross-build in $llama_cache; 'make windows-server' builds it, once)"
fi

echo "== Windows tests passed in $((SECONDS - started)) s"
