#!/usr/bin/env bash
# Benchmark of many small files (not run by the test command): a preset library of COUNT files of
# 2-8 KiB in nested folders (default 20000, about 100 MB, generated deterministically), shipped
# as one nested archive beside a small program and an uninstaller, is installed under Wine by this
# project's installer and by an NSIS 3 installer (zlib) of the same tree, alternating, in one
# warm prefix; each install is followed by the uninstall of the same installation. The same
# product with a one-file library is measured in the same run, so that each side's fixed cost
# (our run's pauses, start-up, the registry) can be taken off: what is left is the time the files
# cost. Natively, the installation's data path (kiv_datapath_check) is timed against bsdtar
# unpacking the same payload and its nested archive.
#
# Usage: scripts/bench-smallfiles.sh [--reps N] [--native-only] [COUNT]
# Generated files go to build/bench-smallfiles; prints one Markdown table of medians.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
reps=2 count=20000 wine_runs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=$2; shift 2 ;;
    --native-only) wine_runs=0; shift ;;
    *) count=$1; shift ;;
  esac
done

work="$root/build/bench-smallfiles"
native="$root/build/native"
mkdir -p "$work"
cd "$root"

KIV_BUILD_TARGETS="kiv_datapath_check kiv_resource_tool" scripts/build.sh native "$native" >/dev/null
tool="$native/tools/kiv-resource-tool"

results="$work/results"
: > "$results"
# shellcheck source=scripts/bench-lib.sh
source "$root/scripts/bench-lib.sh"

# The library: COUNT preset files of 2-8 KiB below "Factory Presets/Bank NN/<category>/", text
# that deflate packs to about a quarter, the same bytes on every run.
library() { # out folder, count
  awk -v count="$2" -v top="$1/Factory Presets" 'BEGIN {
    srand(27);
    split("Bass Lead Pad Keys Pluck Arp Drum FX Brass Strings", category, " ");
    split("smooth bright warm dark wide narrow soft hard", tone, " ");
    for (f = 0; f < count; ++f) {
      dir = sprintf("%s/Bank %02d/%s", top, int(f / 1000) + 1, category[1 + int(f / 100) % 10]);
      if (!(dir in made)) { made[dir] = 1; system("mkdir -p \"" dir "\"") }
      file = sprintf("%s/Preset %05d.preset", dir, f + 1);
      size = 2048 + int(rand() * 6145);
      written = 0;
      while (written < size) {
        line = sprintf("param%03d = %.4f ; %s\n", int(rand() * 256), rand(), tone[1 + int(rand() * 8)]);
        if (written + length(line) > size) line = substr(line, 1, size - written);
        printf "%s", line > file;
        written += length(line);
      }
      close(file);
    }
  }'
}

manifest() { # out: the product's manifest, every object in one folder
  cat > "$1" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Manifest AppName="Bench Library" CompanyName="Bench Audio" AppVersion="1.0.0"
          AppUuid="7C2A4E6B8D0F4A1B9C3D5E7F9A1B3C5D" WebLink="https://example.com/bench">
  <PreRun>
    <HasOpenGLOption value="false" defaultValue="false"/>
  </PreRun>
  <Objects>
    <Object objectName="Product" objectPath="Product.exe" isMainApplication="true" visible="false"
            installationOptional="false" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/Library"/>
    <Object objectName="Factory Presets" objectPath="Factory Presets.zip" visible="false"
            installationOptional="false" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/Library"/>
    <Object objectName="Uninstaller" objectPath="Uninstall Bench Library.exe" isUninstaller="true" visible="false"
            installationOptional="false" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/Library"/>
  </Objects>
  <PostRun/>
</Manifest>
XML
}

# One product per library size: the tree as installed, the payload folder, its archive, our
# installer and the NSIS installer.
product() { # files
  local files=$1 gen="$work/lib-$1"
  local want
  want="$files $(cat "$0" "$tool" | sha1sum | cut -c1-12)"
  if [ ! -f "$gen/stamp" ] || [ "$(cat "$gen/stamp")" != "$want" ]; then
    echo "== $files files: generating" >&2
    rm -rf "$gen" && mkdir -p "$gen/library" "$gen/tree" "$gen/payload"
    library "$gen/library" "$files"
    "$tool" noise "$gen/payload/Product.exe" 262144 6
    cp -al "$gen/library/Factory Presets" "$gen/payload/Product.exe" "$gen/tree/"
    "$tool" zip "$gen/payload/Factory Presets.zip" "$gen/library"
    "$tool" zip "$gen/Payload.zip" "$gen/payload" --payload
    echo "$want" > "$gen/stamp"
  fi
  [ "$wine_runs" = 1 ] || return 0
  if [ ! -f "$gen/ours.exe" ] || [ "$gen/ours.exe" -ot "$gen/stamp" ] || [ -n "$(find "$root/engine" "$root/platform" -newer "$gen/ours.exe" -name '*.cpp' | head -1)" ]; then
    echo "== $files files: packaging" >&2
    manifest "$gen/Manifest.xml"
    rm -rf "$gen/payload-ours" && cp -al "$gen/payload" "$gen/payload-ours"
    head -c 4096 /dev/zero > "$gen/payload-ours/Uninstall Bench Library.exe"
    scripts/package.sh --manifest "$gen/Manifest.xml" --payload "$gen/payload-ours" \
      --output "$gen/ours.exe" --work "$work/package" > "$gen/package.log" 2>&1 || { tail -20 "$gen/package.log" >&2; exit 1; }
  fi
  if [ ! -f "$gen/nsis.exe" ] || [ "$gen/nsis.exe" -ot "$gen/stamp" ]; then
    nsis_script "Bench Library" Library "$gen/tree" "$gen/nsis.exe" "$gen/product.nsi"
    makensis -V1 "$gen/product.nsi" >/dev/null
  fi
}

uninstaller="$work/uninstaller/Uninstall Bench Library.exe"
run_copy="$work/uninstall-run/Uninstall Bench Library.exe"
prefix="$work/prefix"
installed="$prefix/drive_c/Program Files/Bench Audio/Library"
installed_presets() { find "$installed/Factory Presets" -type f 2>/dev/null | wc -l; }
left_after_uninstall() { find "$installed" -type f ! -name Uninstall.exe 2>/dev/null | wc -l; }

install_and_uninstall() { # files, kind
  local files=$1 kind=$2 gen="$work/lib-$1"
  clean_install "$prefix"
  sync
  case "$kind" in
    ours) measure "$files" wine ours env -u DISPLAY wine "$gen/ours.exe" --headless ;;
    nsis) measure "$files" wine nsis env -u DISPLAY wine "$gen/nsis.exe" /S ;;
  esac
  [ "$(installed_presets)" = "$files" ] || echo "$kind: $(installed_presets) of $files files installed" >&2
  sync
  case "$kind" in
    ours) fresh_uninstaller_copy
      measure "$files" wine ours-uninstall env -u DISPLAY wine "$run_copy" --uninstall --headless
      end_self_deletion_scripts ;;
    # _?= runs the uninstaller in place, so that it is waited for; NSIS takes the rest of its
    # command line as the folder, unquoted, so the path goes as words that Wine does not quote.
    nsis) measure "$files" wine nsis-uninstall env -u DISPLAY wine "$installed/Uninstall.exe" /S '_?=C:\Program' 'Files\Bench' 'Audio\Library' ;;
  esac
  [ "$(left_after_uninstall)" = 0 ] || echo "$kind: $(left_after_uninstall) files left after the uninstall" >&2
}

product "$count"
product 1

gen="$work/lib-$count"
expected=$(find "$gen/tree" -type f | wc -l)
for rep in $(seq 1 "$reps"); do
  echo "== native run $rep" >&2
  for t in ours bsdtar; do
    rm -rf "$work/target" "$work/target-machine"
    sync
    case "$t" in
      ours) measure "$count" native ours "$native/kiv_datapath_check" "$gen/Payload.zip" "$work/target" ;;
      bsdtar) measure "$count" native bsdtar bash -c "mkdir -p '$work/target' && bsdtar -x -f '$gen/Payload.zip' -C '$work/target' \
                 && bsdtar -x -f '$work/target/Factory Presets.zip' -C '$work/target' && rm '$work/target/Factory Presets.zip'" ;;
    esac
    [ "$(find "$work/target" -type f | wc -l)" = "$expected" ] || echo "$t: wrong file count natively" >&2
  done
done
rm -rf "$work/target" "$work/target-machine"

if [ "$wine_runs" = 1 ]; then
  build_uninstaller "$work/lib-$count/ours.exe"
  wine_ready "$prefix"
  for rep in $(seq 1 "$reps"); do
    for files in "$count" 1; do
      echo "== Wine run $rep, $files files" >&2
      install_and_uninstall "$files" ours
      install_and_uninstall "$files" nsis
    done
  done
  clean_install "$prefix"
  wineserver -k || true
fi

# Medians; the extra time of the library is the COUNT-file run minus the one-file run, per side.
awk -v count="$count" '
  { key = $1 SUBSEP $2 SUBSEP $3; n[key]++; t[key, n[key]] = $4; a[key, n[key]] = $6 / 1024; c[key, n[key]] = $7 + $8 }
  function median(arr, key, k,   i, j, v, tmp) {
    for (i = 1; i <= k; ++i) v[i] = arr[key, i]
    for (i = 1; i <= k; ++i) for (j = i + 1; j <= k; ++j) if (v[j] < v[i]) { tmp = v[i]; v[i] = v[j]; v[j] = tmp }
    return v[int((k + 1) / 2)]
  }
  function T(files, where, name,   key) { key = files SUBSEP where SUBSEP name; return (key in n) ? median(t, key, n[key]) : -1 }
  function A(files, where, name,   key) { key = files SUBSEP where SUBSEP name; return (key in n) ? median(a, key, n[key]) : -1 }
  function C(files, where, name,   key) { key = files SUBSEP where SUBSEP name; return (key in n) ? median(c, key, n[key]) : -1 }
  function row(label, ours, peer, peername) {
    if (ours < 0 || peer <= 0) return
    printf "| %s | %.2f s | %.2f s | %.2f |\n", label, ours, peer, ours / peer
  }
  END {
    print "| " count " preset files | ours | peer | ratio |"
    print "|---|---|---|---|"
    row("native: data path (kiv_datapath_check) vs bsdtar", T(count, "native", "ours"), T(count, "native", "bsdtar"))
    row("Wine: install, whole run vs NSIS", T(count, "wine", "ours"), T(count, "wine", "nsis"))
    row("Wine: install, one-file library vs NSIS", T(1, "wine", "ours"), T(1, "wine", "nsis"))
    row("Wine: install, extra time for the library vs NSIS", T(count, "wine", "ours") - T(1, "wine", "ours"), T(count, "wine", "nsis") - T(1, "wine", "nsis"))
    row("Wine: install, extra CPU time for the library (the process and wineserver) vs NSIS", C(count, "wine", "ours") - C(1, "wine", "ours"), C(count, "wine", "nsis") - C(1, "wine", "nsis"))
    row("Wine: uninstall, whole run vs NSIS", T(count, "wine", "ours-uninstall"), T(count, "wine", "nsis-uninstall"))
    row("Wine: uninstall, extra time for the library vs NSIS", T(count, "wine", "ours-uninstall") - T(1, "wine", "ours-uninstall"), T(count, "wine", "nsis-uninstall") - T(1, "wine", "nsis-uninstall"))
    if (A(count, "wine", "ours") >= 0)
      printf "\nPeak private memory of our install: %.1f MB with the library, %.1f MB with one file (NSIS: %.1f MB).\n", A(count, "wine", "ours"), A(1, "wine", "ours"), A(count, "wine", "nsis")
    printf "Per file (extra install time / %d): ours %.3f ms, NSIS %.3f ms.\n", count, 1000 * (T(count, "wine", "ours") - T(1, "wine", "ours")) / count, 1000 * (T(count, "wine", "nsis") - T(1, "wine", "nsis")) / count
    printf "Per file (extra install CPU time / %d): ours %.3f ms, NSIS %.3f ms.\n", count, 1000 * (C(count, "wine", "ours") - C(1, "wine", "ours")) / count, 1000 * (C(count, "wine", "nsis") - C(1, "wine", "nsis")) / count
  }' "$results"
