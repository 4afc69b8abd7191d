#!/usr/bin/env bash
# Packaging time of a 25 MB product: kiv-pack (on the prebuilt stub) and scripts/package.sh
# (once its work folder holds the built installer library) against makensis (NSIS, its default
# compressor) on the same payload, in the same run, alternating; the median of REPS runs counts.
# Not a test.
#
# Usage: scripts/bench-package.sh [REPS]     (default 5)
#   KIV_PACK, KIV_STUB: the packer and the stub (default build/native/kiv-pack and
#   build/windows/kiv-stub.exe); KIV_BENCH_PACKAGE_SH=0 leaves package.sh out.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
reps=${1:-5}
work=$(mktemp -d /tmp/kiv-bench-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
command -v makensis >/dev/null || { echo "makensis is missing (Debian package nsis)" >&2; exit 2; }

# The product: a 20 MB sample file (incompressible), a 4 MB plug-in-like file (compressible)
# and a small manual: 25 MB together.
tool="$work/kiv-resource-tool"
c++ -std=c++17 -O2 -I"$root" -o "$tool" "$root/tools/kiv_resource_tool.cpp" -lz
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

pack=${KIV_PACK:-$root/build/native/kiv-pack} stub=${KIV_STUB:-$root/build/windows/kiv-stub.exe}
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
seconds() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'; }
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
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
m_pack=$(median "${packs[@]}") m_nsis=$(median "${nsis[@]}")
echo "median: kiv-pack $m_pack s ($(stat -c %s "$work/packed/Bench Product Installer.exe") bytes)," \
  "makensis $m_nsis s ($(stat -c %s "$work/nsis/Bench Product Setup.exe") bytes)"
awk -v a="$m_pack" -v b="$m_nsis" 'BEGIN { printf "ratio kiv-pack / makensis: %.2f (target <= 1.0: %s)\n", a / b, a <= b ? "met" : "not met" }'
if [ "$with_package_sh" = 1 ]; then
  m_ours=$(median "${ours[@]}")
  echo "median: package.sh $m_ours s ($(stat -c %s "$work/out/Bench Product Installer.exe") bytes)"
  awk -v a="$m_ours" -v b="$m_nsis" 'BEGIN { printf "ratio package.sh / makensis: %.2f\n", a / b }'
fi
