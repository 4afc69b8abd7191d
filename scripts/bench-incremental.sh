#!/usr/bin/env bash
# Benchmark of the runs that write only what they must (not run by the test command): a generated
# sample library (incompressible samples of 1-8 MB in a data archive held without compression) is
# installed under Wine, headless, by this project's installer, and then:
#   upgrade   1.0 -> 1.1, with 1 % of the samples changed, one added and one dropped;
#   repair    1.1 again over 1.1 (reads every sample, writes none);
#   verify    --verify of the installed 1.1 (reads every sample, writes nothing);
#   resume    1.1 again after a fresh install of 1.1 was killed with half of the samples written;
#   cksum     one cksum per core over the installed samples: the speed of reading them.
# Every run's time is printed with the time of the same run of a product of one small file taken
# off (its fixed pauses and start-up), and as a share of the fresh install's.
#
# Usage: scripts/bench-incremental.sh [SIZE_MB] [REPS]     (default 2048 and 1)
# Generated files go to build/bench-incremental; the Windows build must exist (scripts/build.sh windows).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
size_mb=${1:-2048}
reps=${2:-1}
work="$root/build/bench-incremental"
cd "$root"
mkdir -p "$work"

results="$work/results"
: > "$results"
# shellcheck source=scripts/bench-lib.sh
source "$root/scripts/bench-lib.sh"

manifest() { # out, product name, version, objects (XML)
  cat > "$1" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Manifest AppName="$2" CompanyName="Bench Audio" AppVersion="$3"
          AppUuid="$(printf '%s' "$2" | md5sum | cut -c1-32 | tr a-f A-F)" WebLink="https://example.com/bench">
  <Objects>
    $4
    <Object objectName="Uninstaller" objectPath="Uninstall.exe" isUninstaller="true" isMainApplication="true" visible="false"
            installationOptional="false" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/$2"/>
  </Objects>
</Manifest>
XML
}

library_object='<Object objectName="Library" objectPath="Library.zip" visible="false" installationOptional="false"
            defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/Library"/>'
one_file_object='<Object objectName="Readme" objectPath="Readme.txt" visible="false" installationOptional="false"
            defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/One File"/>'

sample() { head -c "$2" /dev/urandom > "$1"; }

# 1.0: samples of 1-8 MB up to the size; 1.1: 1 % of them new bytes, one added, one dropped.
generate() {
  local samples="$work/samples-1.0/Library" total=0 i=0 bytes
  [ -f "$work/generated-$size_mb" ] && return 0
  rm -rf "$work"/samples-* "$work"/payload-* && mkdir -p "$samples"
  while [ "$total" -lt $((size_mb * 1048576)) ]; do
    bytes=$(( (i % 8 + 1) * 1048576 ))
    sample "$samples/$(printf 'Sample %04d.wav' "$i")" "$bytes"
    total=$((total + bytes)) i=$((i + 1))
  done
  cp -al "$work/samples-1.0" "$work/samples-1.1"
  local count=$i changed=$(( (i + 99) / 100 ))
  for i in $(seq 1 "$changed"); do
    local name
    name=$(printf 'Sample %04d.wav' $(( i * count / (changed + 1) )))
    rm "$work/samples-1.1/Library/$name" && sample "$work/samples-1.1/Library/$name" 1048576
  done
  rm "$work/samples-1.1/Library/Sample 0000.wav"
  sample "$work/samples-1.1/Library/Added.wav" 2097152
  for version in 1.0 1.1; do
    mkdir -p "$work/payload-$version"
    (cd "$work/samples-$version" && zip -0 -r -q "$work/payload-$version/Library.zip" Library)
    head -c 4096 /dev/zero > "$work/payload-$version/Uninstall.exe"
  done
  mkdir -p "$work/payload-one" && echo "one file" > "$work/payload-one/Readme.txt" && head -c 4096 /dev/zero > "$work/payload-one/Uninstall.exe"
  echo "$count samples, $changed changed in 1.1" > "$work/generated-$size_mb"
}

package() { # name, product, version, objects, payload
  [ -f "$work/$1.exe" ] && [ "$work/$1.exe" -nt "$root/build/windows/kiv_tests.exe" ] && return 0
  manifest "$work/$1.xml" "$2" "$3" "$4"
  scripts/package.sh --manifest "$work/$1.xml" --payload "$5" --output "$work/$1.exe" --work "$work/package" \
    > "$work/package.log" 2>&1 || { tail -20 "$work/package.log" >&2; exit 1; }
}

prefix="$work/prefix"
library="$prefix/drive_c/Program Files/Bench Audio/Library"
run_of() { echo env -u DISPLAY wine "$work/$1.exe" --headless --allow-downgrade; }

# Kills a fresh install of 1.1 once half of the library's bytes are written.
install_killed_at_half() {
  local half=$(( $(du -sb "$work/samples-1.1/Library" | cut -f1) / 2 )) pid
  env -u DISPLAY wine "$work/library-1.1.exe" --headless >/dev/null 2>&1 &
  pid=$!
  until [ "$(du -sb "$library" "$library.new" 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')" -ge "$half" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "the install ended before half was written" >&2; return 0; }
    sleep 0.05
  done
  kill -9 $(descendants "$pid") 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wine_ready "$prefix"
}

# Without its folder (and the record in it) a product counts as never installed: its entry stays,
# and --allow-downgrade lets 1.0 in after 1.1.
clean() { rm -rf "$prefix/drive_c/Program Files/Bench Audio"; }

generate
package one-file "One File" 1.0 "$one_file_object" "$work/payload-one"
package library-1.0 Library 1.0 "$library_object" "$work/payload-1.0"
package library-1.1 Library 1.1 "$library_object" "$work/payload-1.1"
cores=$(nproc)

wine_ready "$prefix"
for rep in $(seq 1 "$reps"); do
  echo "== run $rep: $(cat "$work/generated-$size_mb")" >&2
  clean; measure "$size_mb" wine one-file $(run_of one-file)
  measure "$size_mb" wine one-file-again $(run_of one-file)
  clean; sync; measure "$size_mb" wine fresh $(run_of library-1.1)
  measure "$size_mb" wine repair $(run_of library-1.1)
  measure "$size_mb" wine verify env -u DISPLAY wine "$work/library-1.1.exe" --verify
  measure "$size_mb" wine cksum bash -c "find '$library' -type f -print0 | xargs -0 -P $cores -n 16 cksum"
  clean; $(run_of library-1.0) >/dev/null 2>&1; sync
  measure "$size_mb" wine upgrade $(run_of library-1.1)
  clean; install_killed_at_half; sync
  measure "$size_mb" wine resume $(run_of library-1.1)
  env -u DISPLAY wine "$work/library-1.1.exe" --verify > "$work/verify.log" 2>&1 || echo "verify after resume: $(tail -1 "$work/verify.log")" >&2
done
clean
wineserver -k 2>/dev/null || true

# Medians; the one-file product's time taken off each run of the same kind (its second run for
# the repair and the resume, whose product is already there).
awk '
  { n[$3]++; t[$3, n[$3]] = $4 }
  function median(k,   i, j, v, c) { c = n[k]; for (i = 1; i <= c; i++) v[i] = t[k, i]
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] < v[i]) { x = v[i]; v[i] = v[j]; v[j] = x }
    return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2 }
  END {
    one = median("one-file"); again = median("one-file-again"); fresh = median("fresh") - one
    printf "| run | time (s) | over the one-file product (s) | share of a fresh install |\n|---|---|---|---|\n"
    printf "| one-file product | %.1f | | |\n", one
    printf "| fresh install | %.1f | %.1f | 100 %% |\n", median("fresh"), fresh
    split("upgrade resume repair verify cksum", kinds, " ")
    for (i = 1; i <= 5; i++) { k = kinds[i]; if (!(k in n)) continue
      base = (k == "upgrade" || k == "resume") ? one : (k == "repair" ? again : 0)
      printf "| %s | %.1f | %.1f | %.0f %% |\n", k, median(k), median(k) - base, 100 * (median(k) - base) / fresh }
  }' "$results"
