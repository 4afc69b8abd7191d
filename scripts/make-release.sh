#!/usr/bin/env bash
# Makes the vendor's release folder: everything needed to pack, sign and ship an installer
# without this checkout or a compiler.
#
#   scripts/make-release.sh [OUT]        (default build/release)
#
#   OUT/kiv-stub.exe     the installer program without a product (Windows, x86-64)
#   OUT/kiv-pack.exe     the packer for Windows
#   OUT/kiv-pack         the packer for Linux (x86-64, Debian 12: needs its shared libraries)
#   OUT/docs/            manifest.md, the vendor section of README.md
#
# Builds what is missing in build/windows and build/native first (KIV_WINDOWS_BUILD,
# KIV_NATIVE_BUILD choose other folders).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m -- "${1:-$root/build/release}")
windows=${KIV_WINDOWS_BUILD:-$root/build/windows}
native=${KIV_NATIVE_BUILD:-$root/build/native}

KIV_BUILD_TARGETS="kiv_stub kiv_pack" "$root/scripts/build.sh" windows "$windows"
KIV_BUILD_TARGETS="kiv_pack" "$root/scripts/build.sh" native "$native"

rm -rf "$out"
mkdir -p "$out/docs"
cp "$windows/kiv-stub.exe" "$windows/kiv-pack.exe" "$native/kiv-pack" "$out/"
strip "$out/kiv-pack"
cp "$root/docs/manifest.md" "$out/docs/"
# The vendor's section of the README, from its heading to the next heading of the same level.
awk '/^### For vendors: the release folder/ { on = 1; print; next } on && /^##/ { exit } on' "$root/README.md" > "$out/docs/packing.md"
cp "$root/LICENSE" "$out/"
ls -l "$out"
