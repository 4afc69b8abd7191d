#!/usr/bin/env bash
# Measures what a payload adds to the build of an installer: the steps that
# kiv_add_installer runs for it (pack, split and generate, compile the data and
# lookup sources, link), for the native compiler and the mingw cross compiler,
# with wall time and peak memory (/usr/bin/time) of each step. The payload is
# one incompressible file, like the nested archives and samples of a product.
#
# Usage: scripts/bench-embed.sh [SIZE_MB...]        (default: 25 500)
# Prints a Markdown table; the figures in docs/benchmarks/embed.md come from it. A step that fails
# (a link whose payload puts code and data too far apart) is named in the table, with the
# tool's first error line, and the other builds go on.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(25 500)

work=$(mktemp -d /tmp/kiv-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

tool="$work/kiv-resource-tool"
c++ -std=c++17 -O2 -o "$tool" "$root/tools/kiv_resource_tool.cpp" -lz

fonts=/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF
standard=(BackgroundGradient.png Close_Hover.svg Close_Normal.svg DestChoose_Hover.svg DestChoose_Normal.svg
  "Icon check.svg" "Icon error-outline.svg" Installer_Icon_512.png Installer_Icon_1024.png Loading_Arrow.svg
  Loading_Dots.svg Manifest.xml registry.ico WindowsSecurityIcon.svg KIV_46.png)

cat > "$work/main.cpp" <<'EOF'
#include "resources/ResourceSet.h"
#include <cstdio>
int main()
{
    int size = 0;
    BinaryData::getNamedResource ("Payload_zip_kivChunk0", size);
    std::printf ("%d\n", size);
}
EOF

# Runs a command under /usr/bin/time; appends "seconds kilobytes" to $work/steps. On failure
# the tool's first error line goes to $work/failed.
measure() {
  if ! /usr/bin/time -f "%e %M" -o "$work/one" "$@" > /dev/null 2> "$work/errors"; then
    { echo "$(basename "$1") failed: $(grep -m1 -i 'error\|truncated' "$work/errors" | cut -c1-160)"; } > "$work/failed"
    return 1
  fi
  head -1 "$work/one" >> "$work/steps"
}

# One build of the resource steps: prints "seconds peak-MB".
build_once() { # compiler, size in MB, extra link flags
  local cxx=$1 mb=$2 link_flags=$3 dir="$work/run"
  rm -rf "$dir" && mkdir -p "$dir/payload" "$dir/set"
  [ "$mb" -gt 0 ] && "$tool" noise "$dir/payload/Product.zip" $((mb * 1048576)) 7
  : > "$work/steps"
  rm -f "$work/failed"

  local items=(--payload "$dir/Payload.zip" 8388608)
  for f in "${standard[@]}"; do items+=(--named "$root/resources/$f"); done
  for face in Bold Light Medium Regular; do items+=(--plain "$fonts/Roboto-$face.ttf"); done

  # shellcheck disable=SC2086
  measure "$tool" zip "$dir/Payload.zip" "$dir/payload" --payload \
    && measure "$tool" embed "$dir/set/set" "${items[@]}" \
    && measure "$cxx" -std=c++17 -O2 -I"$root" -c "$dir/set/set_data.cpp" -o "$dir/data.o" \
    && measure "$cxx" -std=c++17 -O2 -I"$root" -c "$dir/set/set_lookup.cpp" -o "$dir/lookup.o" \
    && "$cxx" -std=c++17 -O2 -I"$root" -c "$work/main.cpp" -o "$dir/main.o" \
    && measure "$cxx" $link_flags "$dir/main.o" "$dir/data.o" "$dir/lookup.o" -o "$dir/program" \
    || true

  [ -n "${KIV_BENCH_VERBOSE:-}" ] && sed "s/^/    step: /" "$work/steps" >&2
  awk '{ t += $1; if ($2 > m) m = $2 } END { printf "%.1f %d\n", t, m / 1024 }' "$work/steps"
  rm -rf "$dir"
}

echo "| target | payload | build time of the resource steps | added by the payload | peak memory of one step |"
echo "|---|---|---|---|---|"
for target in native windows; do
  if [ $target = native ]; then cxx=c++; flags=""; else cxx=x86_64-w64-mingw32-g++-posix; flags="-static"; fi
  read -r base_time _ < <(build_once "$cxx" 0 "$flags")
  for mb in "${sizes[@]}"; do
    read -r time peak < <(build_once "$cxx" "$mb" "$flags")
    if [ -f "$work/failed" ]; then
      echo "| $target | $mb MB | $(cat "$work/failed"), after $time s of the steps before | - | $peak MB |"
      continue
    fi
    added=$(awk -v a="$time" -v b="$base_time" 'BEGIN { printf "%.1f", a - b }')
    echo "| $target | $mb MB | $time s | $added s | $peak MB |"
  done
done
