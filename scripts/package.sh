#!/usr/bin/env bash
# Packages a product into a Windows installer executable, without a CMake project of your own.
#
#   scripts/package.sh --manifest FILE [--payload FOLDER] [--output FILE.exe]
#                      [--pictures FOLDER] [--licence FILE.html] [--icon FILE.png|.ico]
#                      [--copyright TEXT] [--description TEXT]
#                      [--sign-certificate CERT.pem --sign-key KEY.pem]
#                      [--work FOLDER]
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
# --work      the build folder, kept between runs: the installer library is built there once,
#             later products cost only their resources and a link (default: build/package;
#             a folder two levels below this project shares the compiler cache with build/windows)
#
# The product is built for 64-bit Windows with the mingw-w64 cross compiler; the Debian
# packages come from scripts/setup.sh. Exit code 0 when the installer was written.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
fail() { echo "package.sh: $*" >&2; exit 2; }
absolute() { realpath -m -- "$1"; }

manifest="" payload="" output="" pictures="" licence="" icon="" copyright="" description=""
certificate="" key="" work="$root/build/package"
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

app_name=$(sed -n 's/.*<Manifest[^>]*[[:space:]]AppName="\([^"]*\)".*/\1/p' "$manifest" | head -1)
if [ -z "$app_name" ]; then
  # The attribute may sit on a later line of the start tag.
  app_name=$(tr '\n' ' ' < "$manifest" | sed -n 's/.*<Manifest[^>]*[[:space:]]AppName="\([^"]*\)".*/\1/p')
fi
[ -n "$app_name" ] || fail "the manifest has no AppName"
name="$app_name Installer"
if [ -n "$output" ]; then
  name=$(basename "$output"); name=${name%.[eE][xX][eE]}
else
  output="$PWD/$name.exe"
fi

started=$(date +%s.%N)
step() { printf '[%6ss] %s\n' "$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')" "$*"; }

step "Packaging \"$name\" from $manifest"
[ "$(id -u)" != 0 ] || "$root/scripts/setup.sh"
deps="${KIV_MINGW_DEPS:-$root/.deps/mingw}"
"$root/scripts/build-mingw-deps.sh" "$deps"

# A small CMake project in the work folder includes this one and declares the one installer.
# The build folder is the work folder itself; the generated project sits inside it.
project="$work/project"
mkdir -p "$project"
cmake_string() { local s=${1//\\/\\\\}; s=${s//\"/\\\"}; printf '"%s"' "${s//\$/\\\$}"; }
{
  echo "# Written by scripts/package.sh for the last product it packaged."
  echo "kiv_add_installer(kiv_packaged_installer"
  echo "    OUTPUT_NAME $(cmake_string "$name")"
  echo "    MANIFEST $(cmake_string "$manifest")"
  [ -z "$payload" ] || echo "    PAYLOAD_DIR $(cmake_string "$payload")"
  [ -z "$pictures" ] || echo "    RESOURCES_DIR $(cmake_string "$pictures")"
  [ -z "$licence" ] || echo "    EULA $(cmake_string "$licence")"
  [ -z "$icon" ] || echo "    ICON $(cmake_string "$icon")"
  [ -z "$copyright" ] || echo "    COPYRIGHT $(cmake_string "$copyright")"
  [ -z "$description" ] || echo "    DESCRIPTION $(cmake_string "$description")"
  [ -z "$certificate" ] || echo "    SIGN_CERTIFICATE $(cmake_string "$certificate") SIGN_KEY $(cmake_string "$key")"
  echo ")"
} > "$project/product.cmake.new"
# Rewritten only when it changed, so that an unchanged product is not reconfigured.
cmp -s "$project/product.cmake.new" "$project/product.cmake" 2>/dev/null || mv "$project/product.cmake.new" "$project/product.cmake"
rm -f "$project/product.cmake.new"
cat > "$project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.22)
project(KivPackage LANGUAGES C CXX ASM)
add_subdirectory($(cmake_string "$root") kiv)
include("\${CMAKE_CURRENT_SOURCE_DIR}/product.cmake")
EOF

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kiv-ccache}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$work/build.ninja" ]; then
  step "Configuring the build folder $work (once)"
  cmake -S "$project" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/Toolchain-mingw.cmake" -DKIV_MINGW_DEPS="$deps" > "$work/configure.log" \
    || { cat "$work/configure.log"; fail "configuring failed"; }
fi

if [ ! -f "$work/kiv/libkiv_core.a" ]; then
  step "Building the installer library (once for this work folder; a few minutes)"
fi
step "Packing the payload, embedding the resources and linking"
# ninja's own progress lines ([n/N] what) show each step.
cmake --build "$work" --target kiv_packaged_installer -j "${KIV_JOBS:-2}" | sed -u 's/^/    /'

built="$work/$name.exe"
[ -f "$built" ] || fail "the build wrote no $built"
mkdir -p "$(dirname "$output")"
cp "$built" "$output"
step "Wrote $output ($(stat -c %s "$output") bytes)"
