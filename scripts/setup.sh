#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: only
# missing packages are installed, so a prepared machine costs a second.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache git ca-certificates dpkg-dev
  juce-modules-source
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64 xvfb xauth imagemagick
  fonts-roboto-unhinted
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zip unzip libarchive-tools time clang-format
  osslsigncode openssl nsis xdotool
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
