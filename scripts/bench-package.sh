#!/usr/bin/env bash
# Packaging time against makensis (NSIS, its default compressor) on the same files, in the same
# run, alternating; the median of REPS runs counts. Not a test. Three products:
#   small   25 MB: a sample file (incompressible), a plug-in-like file, a manual; also through
#           scripts/package.sh once its work folder holds the built installer library
#   bundle  the ~250 MB plug-in product of the data-path benchmark (scripts/make-datapath-payload.sh),
#           its bundles as folders that kiv-pack zips itself (target: no slower than makensis)
#   vendor  307 files: a VST3 and an AAX bundle, an application, 259 presets (names outside
#           ASCII among them) and 40 samples (target: no slower than 2x makensis)
#
# Every run first states the size of the hollow installer (the stub: no payload, the standard
# pictures and fonts) against its target of 3 MiB; the product "hollow" states only that.
#
# Usage: scripts/bench-package.sh [REPS] [PRODUCT...]     (default 5, all three)
#   KIV_PACK, KIV_STUB: the packer and the stub (default build/native/kiv-pack and
#   build/windows/kiv-stub.exe); KIV_BENCH_PACKAGE_SH=0 leaves package.sh out.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
reps=${1:-5}
shift $(( $# > 0 ? 1 : 0 ))
products=("$@")
[ ${#products[@]} -gt 0 ] || products=(small bundle vendor)
work=$(mktemp -d /tmp/kiv-bench-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
command -v makensis >/dev/null || { echo "makensis is missing (Debian package nsis)" >&2; exit 2; }

tool="$work/kiv-resource-tool"
c++ -std=c++17 -O2 -I"$root" -o "$tool" "$root/tools/kiv_resource_tool.cpp" -lz
pack=${KIV_PACK:-$root/build/native/kiv-pack} stub=${KIV_STUB:-$root/build/windows/kiv-stub.exe}
seconds() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

bench_small() {
  # The product: a 20 MB sample file (incompressible), a 4 MB plug-in-like file (compressible)
  # and a small manual: 25 MB together.
  payload="$work/payload"
  mkdir -p "$payload/Samples"
  "$tool" noise "$payload/Samples/Bench Samples.wav" 20971520 7 --wav
  for i in $(seq 1 40000); do echo "plug-in code block $i: mov rax, rbx; call process_block_$((i % 97))"; done \
    | head -c 4194304 > "$payload/Bench.dll"
  head -c 1048576 /dev/urandom | base64 > "$payload/Manual.txt"
  cat > "$work/Manifest.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Manifest AppName="Bench Product" CompanyName="Bench" AppVersion="1.0.0" AppUuid="BE7C0000000000000000000000000001" WebLink="">
  <Objects>
    <Object objectName="Bench" objectPath="Bench.dll" isMainApplication="true" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench"/>
    <Object objectName="Manual" objectPath="Manual.txt" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench"/>
    <Object objectName="Samples" objectPath="Samples/Bench Samples.wav" defaultSelection="1" defaultInstallPath="C:/ProgramData/Bench"/>
  </Objects>
</Manifest>
EOF
  cat > "$work/bench.nsi" <<EOF
OutFile "$work/nsis/Bench Product Setup.exe"
InstallDir "\$PROGRAMFILES64\\Bench"
RequestExecutionLevel admin
Section
  SetOutPath "\$INSTDIR"
  File /r "$payload/*"
SectionEnd
EOF
  mkdir -p "$work/nsis"
  echo "payload: $(du -sb "$payload" | cut -f1) bytes in $(find "$payload" -type f | wc -l) files"

  package() {
    "$root/scripts/package.sh" --work "$root/build/package-bench" --manifest "$work/Manifest.xml" \
      --payload "$payload" --output "$work/out/Bench Product Installer.exe" > "$work/package.log" 2>&1 \
      || { cat "$work/package.log"; exit 1; }
  }
  # Every timed run packs the payload again, as a changed product would.
  touch_payload() { find "$payload" -type f -exec touch {} +; }

  kiv_pack() {
    "$pack" --stub "$stub" --manifest "$work/Manifest.xml" --payload "$payload" \
      --output "$work/packed/Bench Product Installer.exe" > "$work/pack.log" 2>&1 || { cat "$work/pack.log"; exit 1; }
  }
  mkdir -p "$work/packed"
  with_package_sh=${KIV_BENCH_PACKAGE_SH:-1}
  if [ "$with_package_sh" = 1 ]; then
    echo "warming up: building the installer library in build/package-bench (once)"
    package
  fi
  ours=() packs=() nsis=()
  for i in $(seq 1 "$reps"); do
    touch_payload
    [ "$with_package_sh" = 1 ] && ours+=("$(seconds package)")
    packs+=("$(seconds kiv_pack)")
    nsis+=("$(seconds makensis -V1 "$work/bench.nsi")")
    ours_line=""
    [ "$with_package_sh" = 1 ] && ours_line="package.sh ${ours[-1]} s, "
    echo "run $i: ${ours_line}kiv-pack ${packs[-1]} s, makensis ${nsis[-1]} s"
  done
  m_pack=$(median "${packs[@]}") m_nsis=$(median "${nsis[@]}")
  echo "median: kiv-pack $m_pack s ($(stat -c %s "$work/packed/Bench Product Installer.exe") bytes)," \
    "makensis $m_nsis s ($(stat -c %s "$work/nsis/Bench Product Setup.exe") bytes)"
  awk -v a="$m_pack" -v b="$m_nsis" 'BEGIN { printf "ratio kiv-pack / makensis: %.2f (target <= 1.0: %s)\n", a / b, a <= b ? "met" : "not met" }'
  if [ "$with_package_sh" = 1 ]; then
    m_ours=$(median "${ours[@]}")
    echo "median: package.sh $m_ours s ($(stat -c %s "$work/out/Bench Product Installer.exe") bytes)"
    awk -v a="$m_ours" -v b="$m_nsis" 'BEGIN { printf "ratio package.sh / makensis: %.2f\n", a / b }'
  fi
}

#==============================================================================
# The bundle and vendor products: kiv-pack against makensis only.

nsis_script() { # folder, name
  cat > "$1/bench.nsi" <<EOF
Unicode true
OutFile "$1/nsis/$2 Setup.exe"
InstallDir "\$PROGRAMFILES64\\$2"
RequestExecutionLevel admin
Section
  SetOutPath "\$INSTDIR"
  File /r "$1/payload/*"
SectionEnd
EOF
  mkdir -p "$1/nsis" "$1/packed"
}

manifest() { # folder, name, then objectPath defaultInstallPath pairs
  local folder=$1 name=$2 i=0
  shift 2
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<Manifest AppName=\"$name\" CompanyName=\"Bench\" AppVersion=\"1.0.0\" AppUuid=\"BE7C0000000000000000000000000002\" WebLink=\"\">"
    echo '  <Objects>'
    while [ $# -gt 0 ]; do
      echo "    <Object objectName=\"Object $i\" objectPath=\"$1\" defaultSelection=\"1\" defaultInstallPath=\"$2\"/>"
      i=$((i + 1)); shift 2
    done
    echo '  </Objects>'
    echo '</Manifest>'
  } > "$folder/Manifest.xml"
}

make_bundle_product() {
  local folder="$work/bundle"
  "$root/scripts/make-datapath-payload.sh" "$folder/gen" 250 "$tool" >/dev/null
  mkdir -p "$folder/payload"
  cp -al "$folder"/gen/bundles/*/* "$folder/payload/" && cp -al "$folder/gen/payload/Product.exe" "$folder/payload/"
  manifest "$folder" "Bench Bundle" Product.vst3.zip "C:/Program Files/Common Files/VST3" \
    Product.aaxplugin.zip "C:/Program Files/Common Files/Avid/Audio/Plug-Ins" Product.exe "C:/Program Files/Bench" \
    Samples.zip "C:/ProgramData/Bench" "Factory Presets.zip" "C:/__userDocumentsDir__/Bench"
  nsis_script "$folder" "Bench Bundle"
}

make_vendor_product() {
  local folder="$work/vendor" p="$work/vendor/payload"
  mkdir -p "$p/Orbis.vst3/Contents/x86_64-win" "$p/Orbis.vst3/Contents/Resources" "$p/Orbis.aaxplugin/Contents/x64" \
    "$p/Orbis.aaxplugin/Contents/Resources" "$p/Presets/Factory" "$p/Presets/Künstler" "$p/Samples"
  "$tool" noise "$p/Orbis.vst3/Contents/x86_64-win/Orbis.vst3" 12582912 11
  echo '{ "Name": "Orbis", "Version": "1.0.0" }' > "$p/Orbis.vst3/Contents/Resources/moduleinfo.json"
  cp "$p/Orbis.vst3/Contents/Resources/moduleinfo.json" "$p/Orbis.vst3/desktop.ini"
  "$tool" noise "$p/Orbis.aaxplugin/Contents/x64/Orbis.aaxplugin" 12582912 12
  for f in Info.plist PlugIn.ico desktop.ini; do head -c 4096 "$p/Orbis.vst3/Contents/x86_64-win/Orbis.vst3" | base64 > "$p/Orbis.aaxplugin/Contents/Resources/$f"; done
  "$tool" noise "$p/Orbis.exe" 10485760 13
  for i in $(seq 1 200); do printf 'gain = %d\ncutoff = %d\nresonance = 0.%d\n' "$i" "$((i * 37))" "$i" > "$p/Presets/Factory/Preset $i.orbispreset"; done
  for i in $(seq 1 59); do printf 'gain = %d\nmode = Klänge\n' "$i" > "$p/Presets/Künstler/Größe $i.orbispreset"; done
  for i in $(seq 1 40); do "$tool" noise "$p/Samples/Sample $i.wav" 524288 "$((100 + i))" --wav; done
  manifest "$folder" "Bench Vendor" Orbis.vst3.zip "C:/Program Files/Common Files/VST3" \
    Orbis.aaxplugin.zip "C:/Program Files/Common Files/Avid/Audio/Plug-Ins" Orbis.exe "C:/Program Files/Bench" \
    Presets.zip "C:/__userDocumentsDir__/Bench" Samples.zip "C:/ProgramData/Bench"
  nsis_script "$folder" "Bench Vendor"
}

pack_product() { # folder, name
  "$pack" --stub "$stub" --manifest "$1/Manifest.xml" --payload "$1/payload" --output "$1/packed/$2.exe" > "$1/pack.log" 2>&1 \
    || { cat "$1/pack.log" >&2; exit 1; }
}

bench_product() { # name, target ratio
  local folder="$work/$1" packs=() nsis=()
  echo "== $1: $(du -sbL "$folder/payload" | cut -f1) bytes in $(find "$folder/payload" -type f | wc -l) files"
  for i in $(seq 1 "$reps"); do
    find "$folder/payload" -type f -exec touch {} +
    packs+=("$(seconds pack_product "$folder" "$1")")
    nsis+=("$(seconds makensis -V1 "$folder/bench.nsi")")
    echo "run $i: kiv-pack ${packs[-1]} s, makensis ${nsis[-1]} s"
  done
  local m_pack m_nsis
  m_pack=$(median "${packs[@]}") m_nsis=$(median "${nsis[@]}")
  echo "median: kiv-pack $m_pack s ($(stat -c %s "$folder/packed/$1.exe") bytes), makensis $m_nsis s ($(stat -c %s "$folder"/nsis/*.exe) bytes)"
  awk -v a="$m_pack" -v b="$m_nsis" -v t="$2" 'BEGIN { printf "ratio kiv-pack / makensis: %.2f (target <= %.1f: %s)\n", a / b, t, a <= t * b ? "met" : "not met" }'
}

# The program's bytes are those of the stub's image without its set (<stub>.image, written by
# the build beside it).
hollow() {
  local total program target=3145728
  total=$(stat -c %s "$stub")
  program=$(stat -c %s "${stub%.exe}.image")
  echo "hollow installer $(basename "$stub"): $total bytes: program $program, pictures and fonts $((total - program))"
  if [ "$total" -le "$target" ]; then
    echo "target <= 3 MiB ($target bytes): met, $((target - total)) bytes to spare"
  else
    echo "target <= 3 MiB ($target bytes): not met, gap $((total - target)) bytes"
  fi
}
hollow

for product in "${products[@]}"; do
  case "$product" in
    hollow) ;;
    small) bench_small ;;
    bundle) make_bundle_product; bench_product bundle 1.0 ;;
    vendor) make_vendor_product; bench_product vendor 2.0 ;;
    *) echo "unknown product: $product" >&2; exit 2 ;;
  esac
done
