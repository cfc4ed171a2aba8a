#!/usr/bin/env bash
# Installs the Debian package on this machine, runs the installed Zelvoro as a throw-away
# ordinary user under Xvfb (the real server started from it, config and logs in that user's
# folders, nothing written into /opt/zelvoro), removes the package with purge and checks that
# nothing of it is left; then unpacks the portable archive and starts ./zelvoro from it.
# Needs root (sudo is used otherwise): it installs a package and adds a user.
set -euo pipefail
package_dir=$(cd "${1:?folder with the packages}" && pwd)
build_dir=$(cd "${2:?release build folder}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=PATH bash "$0" "$@"
fi

version=$(cat "$build_dir/version.txt")
deb="$package_dir/zelvoro_${version}_amd64.deb"
archive="$package_dir/zelvoro-$version-linux-x86_64.tar.gz"
for file in "$deb" "$archive"; do
  [ -f "$file" ] || { echo "Missing $file: run make package first" >&2; exit 1; }
done
user=zelvoro-pkgtest

say() { echo "[test-package] $*"; }

# An installed copy from an earlier run, or another program's files in /opt/zelvoro, would make
# the result meaningless.
if dpkg-query -W -f='${Status}' zelvoro 2>/dev/null | grep -q "install ok installed"; then
  say "removing the zelvoro package left from an earlier run"
  apt-get purge -y -q zelvoro >/dev/null
fi
if [ -e /opt/zelvoro ]; then
  echo "/opt/zelvoro exists without the package; not touching it" >&2
  exit 1
fi

remove_user() {
  if id "$user" >/dev/null 2>&1; then
    # Only processes this test started run as this user: the test ends them by id on its own;
    # whatever is left is ended here, one id at a time.
    for pid in $(ps -u "$user" -o pid= 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    userdel -r "$user" >/dev/null 2>&1 || true
  fi
}
cleanup() {
  remove_user
  if dpkg-query -W -f='${Status}' zelvoro 2>/dev/null | grep -q "install ok installed"; then
    apt-get purge -y -q zelvoro >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT
remove_user
useradd --create-home --shell /bin/bash "$user"

say "installing $(basename "$deb")"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends "$deb" >/dev/null
[ "$(readlink /usr/bin/zelvoro)" = /opt/zelvoro/zelvoro ]
[ -x /opt/zelvoro/llama/llama-server ]
[ -f /opt/zelvoro/webui/index.html ]
[ -f /usr/share/applications/zelvoro.desktop ]
for size in 16 22 24 32 48 64 128 256; do
  [ -f "/usr/share/icons/hicolor/${size}x${size}/apps/zelvoro.png" ]
done
[ "$(command -v zelvoro)" = /usr/bin/zelvoro ]

cd "$here/tests/e2e"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund
fi
say "running the installed copy as $user, then the unpacked archive"
ZELVORO_TEST_USER="$user" ZELVORO_VERSION="$version" ZELVORO_ARCHIVE="$archive" \
  ZELVORO_TEST_MODEL="$here/dist-template/models/tiny-random-llama.gguf" \
  timeout --kill-after=30 1800 node --import ./bounded/register.mjs --test --test-timeout=900000 \
  --test-reporter=dot --test-concurrency=1 package/

say "removing the package"
files=$(dpkg-query -L zelvoro | grep -v '^/\.$' | grep -v '^/usr$\|^/usr/share$\|^/usr/bin$\|^/opt$\|^/usr/share/doc$\|^/usr/share/applications$\|^/usr/share/icons\(/hicolor\)\?$\|^/usr/share/lintian\(/overrides\)\?$\|^/usr/share/man\(/man1\)\?$')
apt-get purge -y -q zelvoro >/dev/null
if dpkg-query -W zelvoro >/dev/null 2>&1; then
  echo "dpkg still knows zelvoro after the purge" >&2
  exit 1
fi
left=""
for file in $files; do
  case "$file" in
    /usr/share/icons/hicolor/*x*) [ -d "$file" ] && continue ;;
  esac
  if [ -e "$file" ] || [ -L "$file" ]; then left="$left $file"; fi
done
if [ -n "$left" ]; then
  echo "Left behind after the purge:$left" >&2
  exit 1
fi
say "the package installed, ran as $user, and was removed cleanly"
