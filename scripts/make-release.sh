#!/usr/bin/env bash
# Makes the vendor's release folder: everything needed to pack, sign and ship an installer
# without this checkout or a compiler.
#
#   scripts/make-release.sh [OUT]        (default build/release)
#
#   OUT/kiv-stub.exe     the installer program without a product (Windows, x86-64)
#   OUT/kiv-pack.exe     the packer for Windows
#   OUT/kiv-pack         the packer for Linux (x86-64, Debian 12: needs its shared libraries)
#   OUT/docs/vendor/     the vendor's pages (packing, manifest, large payloads, signing, the
#                        executable), copied as they are committed
#   OUT/examples/product a complete product folder that those pages point to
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
mkdir -p "$out/docs" "$out/examples"
cp "$windows/kiv-stub.exe" "$windows/kiv-pack.exe" "$native/kiv-pack" "$out/"
strip "$out/kiv-pack"
# The pages link to each other and to the example by relative paths, which hold in the release
# folder as in the checkout.
cp -r "$root/docs/vendor" "$out/docs/"
cp -r "$root/examples/product" "$out/examples/"
cp "$root/LICENSE" "$out/"
ls -l "$out"
