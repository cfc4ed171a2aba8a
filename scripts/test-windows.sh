#!/usr/bin/env bash
# Cross-builds the core and its tests for 64-bit Windows (preset "windows") and runs them under
# Wine in a throw-away prefix. Non-interactive, bounded in time, and leaves no Wine process or
# prefix behind. JOBS sets the build's parallelism (default 2).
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
echo "== Building the core and its tests for Windows (build/windows)"
stage "windows build" -- sh -c "cmake --preset windows && cmake --build --preset windows -j $jobs"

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
stage --limit 1800 "windows tests" -- ctest --preset windows -j "$jobs"

echo "== Windows tests passed in $((SECONDS - started)) s"
