#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: only
# missing packages are installed, so a prepared machine costs a second.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache git ca-certificates dpkg-dev
  juce-modules-source
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64 xvfb xauth imagemagick xserver-xephyr x11-utils
  fonts-roboto-unhinted fonts-droid-fallback
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zip unzip libarchive-tools time clang-format
  osslsigncode openssl nsis xdotool
  clang libclang-rt-14-dev
)

# One query for all of them: the packaging command runs this on every call.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | sed -n 's/ install ok installed$//p' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
