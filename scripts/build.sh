#!/usr/bin/env bash
# Configures (when needed) and builds one target platform.
# Usage: scripts/build.sh native|windows [BUILD_DIR] [extra cmake args...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?usage: build.sh native|windows [BUILD_DIR] [cmake args...]}
dir=${2:-$root/build/$kind}
shift $(( $# >= 2 ? 2 : 1 ))

# Every build folder of this checkout shares one compiler cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kiv-ccache}"
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

args=(-G Ninja -DCMAKE_BUILD_TYPE=${KIV_BUILD_TYPE:-Release} -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
case "$kind" in
  native) ;;
  windows)
    deps="${KIV_MINGW_DEPS:-$root/.deps/mingw}"
    "$root/scripts/build-mingw-deps.sh" "$deps"
    args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/Toolchain-mingw.cmake" -DKIV_MINGW_DEPS="$deps")
    ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac

if [ ! -f "$dir/build.ninja" ] || [ $# -gt 0 ]; then
  cmake -S "$root" -B "$dir" "${args[@]}" "$@" >/dev/null
fi
# KIV_BUILD_TARGETS="a b" builds only those targets (and what they need).
targets=()
for t in ${KIV_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j "${KIV_JOBS:-2}" "${targets[@]}"
