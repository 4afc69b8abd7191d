#!/usr/bin/env bash
# Packages a product into a Windows installer executable, without a CMake project of your own.
#
#   scripts/package.sh --manifest FILE [--payload FOLDER] [--output FILE.exe]
#                      [--pictures FOLDER] [--licence FILE.html] [--icon FILE.png|.ico]
#                      [--copyright TEXT] [--description TEXT]
#                      [--sign-certificate CERT.pem --sign-key KEY.pem]
#                      [--data-file-size BYTES] [--work FOLDER]
#
# --manifest  the product's manifest (see docs/manifest.md)
# --payload   the folder whose files the manifest's objects name (objectPath); without it the
#             installer carries no payload (an uninstaller built from the product's manifest)
# --output    where the installer goes; default "<AppName> Installer.exe" in the current folder.
#             Its file name is also the executable's own name (version resource, manifest)
# --pictures  a folder with pictures that replace the standard ones by file name
#             (BackgroundGradient.png, Installer_Icon_1024.png, ...)
# --licence   the licence text as HTML (default: the project's licence text)
# --icon      the executable's icon (default: the standard one)
# --data-file-size  a payload larger than this (default 2147483648, 2 GiB) goes into data files
#             beside the installer, "<installer name>-1.bin", ...; ship them with it
# --work      the build folder, kept between runs: the stub (kiv-stub.exe) and the packer are
#             built there once, later products cost only the packing (default: build/package;
#             a folder two levels below this project shares the compiler cache with build/windows)
#
# A thin call of the packer (kiv-pack, see README.md): the same inputs give the same bytes as
# kiv_add_installer. The stub is built for 64-bit Windows with the mingw-w64 cross compiler; the
# Debian packages come from scripts/setup.sh. Exit code 0 when the installer was written, else
# kiv-pack's (1 the inputs were refused, nothing written) or 2 for bad usage.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '2,/^set -e/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
fail() { echo "package.sh: $*" >&2; exit 2; }
absolute() { realpath -m -- "$1"; }

manifest="" payload="" output="" pictures="" licence="" icon="" copyright="" description=""
certificate="" key="" data_file_size="" work="$root/build/package"
while [ $# -gt 0 ]; do
  case "$1" in
    --manifest) manifest=$(absolute "${2:?}"); shift 2 ;;
    --payload) payload=$(absolute "${2:?}"); shift 2 ;;
    --output) output=$(absolute "${2:?}"); shift 2 ;;
    --pictures) pictures=$(absolute "${2:?}"); shift 2 ;;
    --licence|--license) licence=$(absolute "${2:?}"); shift 2 ;;
    --icon) icon=$(absolute "${2:?}"); shift 2 ;;
    --copyright) copyright=${2?}; shift 2 ;;
    --description) description=${2?}; shift 2 ;;
    --sign-certificate) certificate=$(absolute "${2:?}"); shift 2 ;;
    --sign-key) key=$(absolute "${2:?}"); shift 2 ;;
    --data-file-size) data_file_size=${2:?}; shift 2 ;;
    --work) work=$(absolute "${2:?}"); shift 2 ;;
    -h|--help) usage 0 ;;
    *) echo "package.sh: unknown argument: $1" >&2; usage 2 ;;
  esac
done

[ -n "$manifest" ] && [ -f "$manifest" ] || fail "--manifest FILE is required and must exist"
[ -z "$payload" ] || [ -d "$payload" ] || fail "--payload: not a folder: $payload"
[ -z "$pictures" ] || [ -d "$pictures" ] || fail "--pictures: not a folder: $pictures"
[ -z "$licence" ] || [ -f "$licence" ] || fail "--licence: no such file: $licence"
[ -z "$icon" ] || [ -f "$icon" ] || fail "--icon: no such file: $icon"
if [ -n "$certificate$key" ]; then
  [ -f "$certificate" ] && [ -f "$key" ] || fail "--sign-certificate and --sign-key name two existing files"
fi

started=$(date +%s.%N)
step() { printf '[%6ss] %s\n' "$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')" "$*"; }

step "Packaging from $manifest"
[ "$(id -u)" != 0 ] || "$root/scripts/setup.sh"
deps="${KIV_MINGW_DEPS:-$root/.deps/mingw}"
"$root/scripts/build-mingw-deps.sh" "$deps"

# The work folder is a Windows build of this project without the demo and the tests: the stub
# and the packer for this machine are built there once.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kiv-ccache}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$work/build.ninja" ]; then
  step "Configuring the build folder $work (once)"
  mkdir -p "$work"
  cmake -S "$root" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" -DKIV_BUILD_DEMO=OFF -DKIV_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/Toolchain-mingw.cmake" -DKIV_MINGW_DEPS="$deps" > "$work/configure.log" \
    || { cat "$work/configure.log"; fail "configuring failed"; }
fi
[ -f "$work/kiv-stub.exe" ] || step "Building the stub and the packer (once for this work folder; a few minutes)"
# ninja's own progress lines ([n/N] what) show each step; nothing to do once they are built.
cmake --build "$work" --target kiv_stub kiv_host_packer -j "${KIV_JOBS:-2}" | sed -u 's/^/    /'

args=(--stub "$work/kiv-stub.exe" --manifest "$manifest")
[ -z "$payload" ] || args+=(--payload "$payload")
[ -z "$output" ] || { mkdir -p "$(dirname "$output")"; args+=(--output "$output"); }
[ -z "$pictures" ] || args+=(--pictures "$pictures")
[ -z "$licence" ] || args+=(--licence "$licence")
[ -z "$icon" ] || args+=(--icon "$icon")
[ -z "$copyright" ] || args+=(--copyright "$copyright")
[ -z "$description" ] || args+=(--description "$description")
[ -z "$certificate" ] || args+=(--sign-certificate "$certificate" --sign-key "$key")
[ -z "$data_file_size" ] || args+=(--data-file-size "$data_file_size")
step "Packing the payload and writing the installer"
"$work/tools/kiv-pack" "${args[@]}" || exit $?
step "Done"
