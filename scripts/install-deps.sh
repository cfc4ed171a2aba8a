#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Zelvoro need.
# Idempotent and non-interactive: packages already present are left alone.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config make git ccache
  # llama-server from source: the Vulkan back end and its shader compiler; openssl checks the
  # source tarball's integrity; Mesa's software Vulkan device lets tests see a Vulkan device
  libvulkan-dev glslc spirv-headers openssl mesa-vulkan-drivers
  # the desktop shell
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  libgl-dev
  # core: JSON; HTTPS downloads from the model hub (libcurl with OpenSSL, certificates checked
  # against the system's store) and SHA-256 (libcrypto)
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev ca-certificates
  # tests
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the token-speed benchmark writes its model with the llama.cpp tree's gguf-py
  python3-numpy
  # running the window headless, the tray host, screenshots, fonts for Chinese text and emoji
  xvfb xauth x11-utils trayer xdotool imagemagick fonts-noto-cjk fonts-noto-color-emoji python3
  # pages served to a browser are tested in Debian's Chromium
  chromium
  # formatting
  clang-format
  # the Debian package: its dependencies worked out (dpkg-shlibdeps), its check, the icon sizes
  dpkg-dev lintian
)
# The page needs Node.js and npm; a machine that already has them (from any source) keeps them.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
# The Windows build of the core and its tests, run under Wine.
packages+=(g++-mingw-w64-x86-64-posix wine64 wine)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
