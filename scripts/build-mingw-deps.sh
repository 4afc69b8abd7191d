#!/usr/bin/env bash
# Builds static libpng and libjpeg for the mingw-w64 target from Debian's own
# source packages (Debian ships no mingw builds of them, and JUCE's bundled
# copies are removed). Usage: build-mingw-deps.sh PREFIX
# Uses a private apt state so /etc/apt stays untouched. Does nothing when PREFIX
# already holds both libraries.
set -euo pipefail

prefix=$(realpath -m "${1:?usage: build-mingw-deps.sh PREFIX}")
toolchain="$(cd "$(dirname "$0")/.." && pwd)/cmake/Toolchain-mingw.cmake"
[ -f "$prefix/lib/libpng.a" ] && [ -f "$prefix/lib/libjpeg.a" ] && exit 0

work="$prefix.work"
rm -rf "$work" && mkdir -p "$work"/{lists/partial,cache/archives/partial,sources.d,src}
cd "$work"

# deb-src entries mirror the machine's binary sources.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed -e 's/^Types:.*/Types: deb-src/' "$f"
  echo
done > sources.d/src.sources
if [ -f /etc/apt/sources.list ]; then
  grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > sources.d/src.list || true
fi

apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/sources.d"
          -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update -q >/dev/null

# A pool file of the newest version has been seen missing: try each, newest first.
fetch_source() {
  local pkg=$1 ver
  for ver in $(apt-cache "${apt_opts[@]}" showsrc "$pkg" | awk '/^Version:/ {print $2}' | sort -rV | uniq); do
    (cd src && apt-get "${apt_opts[@]}" source -q --download-only "$pkg=$ver" >/dev/null 2>&1) && return 0
  done
  echo "could not fetch the source of $pkg" >&2
  return 1
}

unpack_source() {
  local dsc
  dsc=$(ls src/"$1"_*.dsc | head -1)
  dpkg-source --no-check -x "$dsc" "src/$1" >/dev/null
}

fetch_source libpng1.6 && unpack_source libpng1.6
cmake -S src/libpng1.6 -B build-png -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include >/dev/null
cmake --build build-png -j2 >/dev/null && cmake --install build-png >/dev/null

fetch_source libjpeg-turbo && unpack_source libjpeg-turbo
cmake -S src/libjpeg-turbo -B build-jpeg -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF >/dev/null
cmake --build build-jpeg -j2 >/dev/null && cmake --install build-jpeg >/dev/null

# JUCE compiles libjpeg with JPEG_INTERNALS, which needs the internal header,
# and its namespace wrapper needs the 'boolean' typedef unconditionally.
cp src/libjpeg-turbo/jpegint.h "$prefix/include/"
perl -0pi -e 's/#ifndef __RPCNDR_H__[^\n]*\n(typedef unsigned char boolean;)\n#endif/$1/' "$prefix/include/jconfig.h"
if grep -q '__RPCNDR_H__' "$prefix/include/jconfig.h"; then
  echo "jconfig.h: the boolean guard was not removed" >&2
  exit 1
fi

rm -rf "$work"
echo "mingw libpng and libjpeg installed in $prefix"
