#!/usr/bin/env bash
# Generates the payload of a plug-in product of about SIZE_MB, deterministically (same size, same
# bytes): a VST3 and an AAX bundle and a sample library whose files do not compress, a program,
# and a bundle of factory presets that compress well (about 82 % of the bytes are incompressible).
# Bundles go into the payload as nested zip archives, made by the packager's own tool.
#
# Usage: scripts/make-datapath-payload.sh OUT SIZE_MB [RESOURCE_TOOL]
#   OUT/bundles/<part>/<bundle>   the bundles' files as they are installed
#   OUT/payload/                  the payload folder: <bundle>.zip ... and Product.exe
#   OUT/Payload.zip               the payload archive as an installer carries it
# A second run with the same size reuses what the first one wrote.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: make-datapath-payload.sh OUT SIZE_MB [RESOURCE_TOOL]}
mb=${2:?usage: make-datapath-payload.sh OUT SIZE_MB [RESOURCE_TOOL]}
tool=${3:-}
stamp="$out/generated.stamp"
want="$mb $(sha1sum "$0" | cut -c1-12)"

[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$out/Payload.zip" ] && exit 0

if [ -z "$tool" ]; then
  tool="$out/kiv-resource-tool"
  mkdir -p "$out"
  c++ -std=c++17 -O2 -o "$tool" "$root/tools/kiv_resource_tool.cpp" -lz
fi

rm -rf "$out/bundles" "$out/payload" "$out/Payload.zip" "$stamp"
mkdir -p "$out/payload"
total=$((mb * 1048576))
share() { echo $((total * $1 / 100)); } # percent of the payload

bundle() { # part, bundle folder: the folder below OUT/bundles/<part>
  mkdir -p "$out/bundles/$1/$2"
  echo "$out/bundles/$1/$2"
}

# Small text files (module info, presets): count, bytes each, seed, folder, name prefix.
texts() {
  awk -v count="$1" -v size="$2" -v seed="$3" -v dir="$4" -v prefix="$5" 'BEGIN {
    srand(seed);
    split("smooth bright warm dark wide narrow soft hard", tone, " ");
    for (f = 1; f <= count; ++f) {
      file = sprintf("%s/%s %03d.preset", dir, prefix, f);
      written = 0;
      while (written < size) {
        line = sprintf("param%03d = %.4f ; %s\n", int(rand() * 256), rand(), tone[1 + int(rand() * 8)]);
        printf "%s", line > file;
        written += length(line);
      }
      close(file);
    }
  }'
}

vst3=$(bundle vst3 Product.vst3)
mkdir -p "$vst3/Contents/x86_64-win" "$vst3/Contents/Resources"
"$tool" noise "$vst3/Contents/x86_64-win/Product.vst3" "$(share 30)" 1
echo '{ "Name": "Product", "Version": "1.0.0" }' > "$vst3/Contents/Resources/moduleinfo.json"
texts 2 4096 2 "$vst3/Contents/Resources" Snapshot

aax=$(bundle aax Product.aaxplugin)
mkdir -p "$aax/Contents/x64" "$aax/Contents/Resources"
"$tool" noise "$aax/Contents/x64/Product.aaxplugin" "$(share 20)" 3
texts 2 4096 4 "$aax/Contents/Resources" PageTable

samples=$(bundle samples Samples)
for i in $(seq 1 20); do
  size=$(( ($(share 22) / 20) / 4 * 4 ))
  "$tool" noise "$samples/Sample $(printf %02d "$i").wav" "$size" $((100 + i)) --wav
done

presets=$(bundle presets "Factory Presets")
texts 150 $(( $(share 18) / 150 )) 5 "$presets" Preset

"$tool" noise "$out/payload/Product.exe" "$(share 10)" 6

"$tool" zip "$out/payload/Product.vst3.zip" "$out/bundles/vst3"
"$tool" zip "$out/payload/Product.aaxplugin.zip" "$out/bundles/aax"
"$tool" zip "$out/payload/Samples.zip" "$out/bundles/samples"
"$tool" zip "$out/payload/Factory Presets.zip" "$out/bundles/presets"
"$tool" zip "$out/Payload.zip" "$out/payload" --payload

echo "$want" > "$stamp"
