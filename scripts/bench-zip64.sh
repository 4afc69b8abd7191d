#!/usr/bin/env bash
# Benchmark of a payload past 4 GiB (not run by the test command: it writes about 3 times the
# payload's size to disk). For each size, one incompressible generated sample file of that size
# goes into a sample archive (Samples.zip, made by the resource tool's zip writer) beside a small
# program; kiv-pack packs both into an installer on the Windows stub, the installer installs the
# product headless under Wine, and the installed sample is compared with the generated one by its
# MD5. The payload goes into data files beside the installer past KIV_BENCH_DATA_FILE_SIZE bytes
# (kiv-pack's --data-file-size, default 2147483648), so the installer stays under 4 GiB. Prints
# one Markdown table: packing time, the installer's and data files' sizes, install wall time, the
# time the installer took to check its data files' SHA-256 (from its log), max RSS and the
# install's peak private memory (anonymous resident memory, sampled as in the data-path
# benchmark); the same for the data path alone (kiv_datapath_check.exe on the payload archive
# as a file).
#
# Usage: [KIV_BENCH_DATA_FILE_SIZE=bytes] scripts/bench-zip64.sh [SIZE_MB...]   (default 25 5000)
# Needs build/native (kiv-pack, kiv-resource-tool) and build/windows (kiv-stub.exe,
# kiv_datapath_check.exe) built.
# Generated files go to build/bench-zip64 and are removed after each size.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(25 5000)
work="$root/build/bench-zip64"
data_file_size=${KIV_BENCH_DATA_FILE_SIZE:-2147483648}
pack="$root/build/native/kiv-pack"
tool="$root/build/native/tools/kiv-resource-tool"
stub="$root/build/windows/kiv-stub.exe"
datapath="$root/build/windows/kiv_datapath_check.exe"
for f in "$pack" "$tool" "$stub" "$datapath"; do [ -x "$f" ] || [ -f "$f" ] || { echo "missing $f" >&2; exit 1; }; done
mkdir -p "$work"
cd "$root"

results="$work/results"
: > "$results"
# shellcheck source=scripts/bench-lib.sh
source "$root/scripts/bench-lib.sh"

need_mb() { # free space this size needs: at most three copies at a time, and room to spare
  echo $(( $1 * 3 + 2048 ))
}

manifest() { # out
  cat > "$1" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Manifest AppName="Bench Library" CompanyName="Bench Audio" AppVersion="1.0.0"
          AppUuid="7D2E4F6A8B0C4D1E9F3A5B7C9D1E3F5A" WebLink="https://example.com/bench">
  <Objects>
    <Object objectName="Library" objectPath="Library.exe" isMainApplication="true" visible="false"
            installationOptional="false" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/Library"/>
    <Object objectName="Samples" objectPath="Samples.zip" visible="false"
            installationOptional="false" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/Library"/>
  </Objects>
  <PostRun/>
</Manifest>
XML
}

prefix="$work/prefix"
installed="$prefix/drive_c/Program Files/Bench Audio/Library"
wine_ready "$prefix"

for mb in "${sizes[@]}"; do
  free_mb=$(df -m --output=avail "$work" | tail -1)
  [ "$free_mb" -ge "$(need_mb "$mb")" ] || { echo "== $mb MB: skipped, $free_mb MB free, $(need_mb "$mb") MB needed" >&2; continue; }

  gen="$work/$mb"
  rm -rf "$gen" "$installed" && mkdir -p "$gen/samples/Samples" "$gen/payload"
  echo "== $mb MB: generating" >&2
  head -c $((mb * 1048576)) /dev/urandom > "$gen/samples/Samples/Sample.wav"
  head -c 65536 /dev/urandom > "$gen/samples/Samples/After.wav"
  expected=$(md5sum < "$gen/samples/Samples/Sample.wav")
  "$tool" zip "$gen/payload/Samples.zip" "$gen/samples"
  rm -rf "$gen/samples"
  head -c 4096 /dev/zero > "$gen/payload/Library.exe"
  manifest "$gen/Manifest.xml"

  echo "== $mb MB: packing" >&2
  start=$(date +%s.%N)
  "$pack" --manifest "$gen/Manifest.xml" --payload "$gen/payload" --stub "$stub" --output "$gen/Library Installer.exe" \
    --data-file-size "$data_file_size" > "$gen/pack.log" 2>&1 \
    || { tail -5 "$gen/pack.log" >&2; exit 1; }
  pack_s=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
  exe_mb=$(( $(stat -c %s "$gen/Library Installer.exe") / 1048576 ))
  data_files=$(find "$gen" -maxdepth 1 -name 'Library Installer-*.bin' | wc -l)
  data_mb=$(( $(find "$gen" -maxdepth 1 -name 'Library Installer-*.bin' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }') / 1048576 ))

  # The data path alone, on the same payload archive as a file, as the data-path benchmark runs it.
  echo "== $mb MB: data path alone under Wine" >&2
  "$tool" zip "$gen/Payload.zip" "$gen/payload" --payload
  rm -rf "$gen/payload"
  sync
  measure "$mb" wine datapath env -u DISPLAY wine "$datapath" "$gen/Payload.zip" "$gen/target"
  got=$(md5sum < "$gen/target/Samples/Sample.wav" 2>/dev/null || echo missing)
  [ "$got" = "$expected" ] && same_datapath=identical || same_datapath="DIFFERS"
  rm -rf "$gen/Payload.zip" "$gen/target"

  echo "== $mb MB: installing under Wine" >&2
  sync
  rm -f "$prefix/drive_c/bench-install.log"
  measure "$mb" wine install env -u DISPLAY wine "$gen/Library Installer.exe" --headless '--log=C:\bench-install.log'
  check_s=$(grep -o "data files (SHA-256) in [0-9.]* s" "$prefix/drive_c/bench-install.log" 2>/dev/null | awk '{ print $5 }' || true)
  got=$(md5sum < "$installed/Samples/Sample.wav" 2>/dev/null || echo missing)
  [ "$got" = "$expected" ] && same=identical || same="DIFFERS ($got)"
  echo "$mb $pack_s $exe_mb $data_files $data_mb ${check_s:-none} $same $same_datapath" >> "$work/sizes"
  rm -rf "$gen" "$installed"
done
wineserver -k || true

awk '
  FILENAME ~ /sizes$/ { pack[$1] = $2; exe[$1] = $3; files[$1] = $4; data[$1] = $5; check[$1] = $6; same[$1, "install"] = $7; same[$1, "datapath"] = $8; next }
  { t[$1, $3] = $4; m[$1, $3] = $5 / 1024; a[$1, $3] = $6 / 1024; if (!(($1, $3) in seen)) { seen[$1, $3] = 1; order[++n] = $1 SUBSEP $3 } }
  END {
    print "| sample file | installer | data files | packing | run under Wine | wall time | SHA-256 check | max RSS | peak private | installed sample |"
    print "|---|---|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= n; ++i) { split(order[i], k, SUBSEP); s = k[1]
      what = k[2] == "install" ? "headless install (pauses included)" : "data path alone (kiv_datapath_check.exe)"
      checked = k[2] == "install" && check[s] != "none" ? check[s] " s" : "-"
      printf "| %s MiB | %s MiB | %s (%s MiB) | %s s | %s | %.1f s | %s | %.1f MB | %.1f MB | %s |\n", s, exe[s], files[s], data[s], pack[s], what, t[order[i]], checked, m[order[i]], a[order[i]], same[s, k[2]] }
  }' "$work/sizes" "$results"
rm -f "$work/sizes"
