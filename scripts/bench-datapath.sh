#!/usr/bin/env bash
# Benchmark of the data path (not run by the test command): a generated plug-in payload
# (scripts/make-datapath-payload.sh: nested bundle archives, about 82 % incompressible) is
# installed by this project's installer, by an NSIS 3 installer (zlib) and by an MSI (wixl) of
# the same files, alternating, in the same run. Prints one Markdown table: install wall time,
# peak memory (max RSS from /usr/bin/time, which counts the payload's pages read from a mapped
# file or image, and the peak private memory: anonymous resident memory, sampled), medians,
# with ratios to the peers.
#
#   natively: kiv_datapath_check (the installation's data path, no pauses) against bsdtar and
#             unzip unpacking the same payload archive and its nested archives;
#   Wine:     the installer executable's headless install (its fixed pauses, PAUSES_S, taken
#             off: they are part of the product), kiv_datapath_check.exe (the data path alone),
#             the NSIS installer with /S and the MSI with msiexec /qn. Each install is followed
#             by the uninstall of the same installation: the product's uninstaller (an installer
#             built from the same manifest without payload) with --uninstall --headless (its
#             fixed pauses, UNINSTALL_PAUSES_S, taken off), the NSIS uninstaller with /S, and
#             msiexec /x /qn.
#
# Usage: scripts/bench-datapath.sh [--2gb] [--reps N] [--native-only] [SIZE_MB...]
#        (default sizes 25 250; --2gb adds 2048, without NSIS, whose installers stop at 2 GB)
# Generated files go to build/bench-datapath; the Windows build must exist (scripts/build.sh windows).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
reps=3 sizes=() wine_runs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --2gb) sizes+=(2048); shift ;;
    --reps) reps=$2; shift 2 ;;
    --native-only) wine_runs=0; shift ;;
    *) sizes+=("$1"); shift ;;
  esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(25 250)
# sort the sizes so that 2048 comes last
mapfile -t sizes < <(printf '%s\n' "${sizes[@]}" | sort -n)

work="$root/build/bench-datapath"
native="$root/build/native"
windows="$root/build/windows"
mkdir -p "$work"
cd "$root"

scripts/build.sh native "$native" >/dev/null
cmake --build "$native" --target kiv_datapath_check >/dev/null
tool="$native/tools/kiv-resource-tool"

# The installer's pauses in this product's headless install: 1 s after the header line, 0.3 s
# before each of the 6 objects, 0.5 s before the uninstall entry is written, 1.5 s around the
# Start-menu shortcut, 0.5 s at the end, 0.5 s before the headless run ends.
pauses_s=5.8
# The uninstaller's: 1.5 s after the registry lookup, 2 s after each of the 5 removed objects,
# 2 s around the removal of the uninstall entry, 0.5 s before the headless run ends.
uninstall_pauses_s=14.0

results="$work/results"
: > "$results"
# shellcheck source=scripts/bench-lib.sh
source "$root/scripts/bench-lib.sh"

unpack_with() { # command-line tool, archive, target: the archive, then each nested archive next to itself
  local tool=$1 archive=$2 target=$3
  mkdir -p "$target"
  case "$tool" in
    bsdtar) bsdtar -x -f "$archive" -C "$target" ;;
    unzip) unzip -q -o "$archive" -d "$target" ;;
  esac
  for nested in "$target"/*.zip; do
    case "$tool" in
      bsdtar) bsdtar -x -f "$nested" -C "$target" ;;
      unzip) unzip -q -o "$nested" -d "$target" ;;
    esac
    rm "$nested"
  done
}
export -f unpack_with

manifest() { # out: the bench product's manifest, every object in one folder
  cat > "$1" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Manifest AppName="Bench Product" CompanyName="Bench Audio" AppVersion="1.0.0"
          AppUuid="5B0E6A1C2D3F4A5B8C9D0E1F2A3B4C5D" WebLink="https://example.com/bench">
  <PreRun>
    <HasOpenGLOption value="false" defaultValue="false"/>
  </PreRun>
  <Objects>
    <Object objectName="Product" objectPath="Product.exe" isMainApplication="true" visible="false"
            installationOptional="false" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/Product"/>
    <Object objectName="Product VST3" objectPath="Product.vst3.zip" visible="false"
            installationOptional="false" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/Product"/>
    <Object objectName="Product AAX" objectPath="Product.aaxplugin.zip" visible="false"
            installationOptional="false" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/Product"/>
    <Object objectName="Samples" objectPath="Samples.zip" visible="false"
            installationOptional="false" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/Product"/>
    <Object objectName="Factory Presets" objectPath="Factory Presets.zip" visible="false"
            installationOptional="false" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/Product"/>
    <Object objectName="Uninstaller" objectPath="Uninstall Bench Product.exe" isUninstaller="true" visible="false"
            installationOptional="false" defaultSelection="1" defaultInstallPath="C:/Program Files/Bench Audio/Product"/>
  </Objects>
  <PostRun/>
</Manifest>
XML
}

msi_package() { # tree, out.msi
  local dir=$work/msi
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$1" && find . -type f | sed 's|^\./||' | sort) \
    | wixl-heat -p "" --component-group Files --var var.SourceDir --directory-ref INSTALLDIR --win64 > "$dir/files.wxs"
  cat > "$dir/product.wxs" <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Bench Product" Language="1033" Version="1.0.0" Manufacturer="Bench Audio"
           UpgradeCode="6C1F7B2D-3E4F-4A5B-9C0D-1E2F3A4B5C6D">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="Company" Name="Bench Audio">
          <Directory Id="INSTALLDIR" Name="Product"/>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1">
      <ComponentGroupRef Id="Files"/>
    </Feature>
  </Product>
</Wix>
WXS
  # wixl takes the files' sources relative to the current folder.
  (cd "$1" && wixl -a x64 -D SourceDir=. -D Win64=yes -o "$2" "$dir/product.wxs" "$dir/files.wxs")
}

prefix="$work/prefix"
installed="$prefix/drive_c/Program Files/Bench Audio/Product"
# The payload's files; the uninstallers and the entry's icon.ico are not counted.
installed_files() { find "$installed" -type f ! -name 'Uninstall*.exe' ! -name icon.ico 2>/dev/null | wc -l; }
# Files only: the MSI leaves the folders that hold no file directly (Product.vst3/Contents), and
# NSIS's uninstaller, run in place, cannot delete itself.
left_after_uninstall() { find "$installed" -type f ! -name Uninstall.exe 2>/dev/null | wc -l; }

uninstaller="$work/uninstaller/Uninstall Bench Product.exe"
run_copy="$work/uninstall-run/Uninstall Bench Product.exe"
uninstall_with() { # installer kind: the uninstall of the installation it just made
  local mb=$1 kind=$2
  sync
  case "$kind" in
    ours) fresh_uninstaller_copy
      measure "$mb" wine ours-uninstall env -u DISPLAY wine "$run_copy" --uninstall --headless
      end_self_deletion_scripts ;;
    # _?= runs the uninstaller in place, so that it is waited for; NSIS takes the rest of its
    # command line as the folder, unquoted, so the path goes as words that Wine does not quote.
    nsis) measure "$mb" wine nsis-uninstall env -u DISPLAY wine "$installed/Uninstall.exe" /S '_?=C:\Program' 'Files\Bench' 'Audio\Product' ;;
    msi) measure "$mb" wine msi-uninstall env -u DISPLAY wine msiexec /x "$gen/product.msi" /qn ;;
  esac
  [ "$(left_after_uninstall)" = 0 ] || echo "$kind: $(left_after_uninstall) files left after the uninstall under Wine" >&2
}

for mb in "${sizes[@]}"; do
  gen="$work/payload-$mb"
  echo "== $mb MB: generating" >&2
  scripts/make-datapath-payload.sh "$gen" "$mb" "$tool"
  tree="$gen/tree"
  if [ ! -d "$tree" ]; then
    mkdir -p "$tree" && cp -al "$gen"/bundles/*/* "$tree"/ && cp -al "$gen/payload/Product.exe" "$tree"/
  fi
  expected=$(find "$tree" -type f | wc -l)
  payload_mb=$(awk -v b="$(stat -c %s "$gen/Payload.zip")" 'BEGIN { printf "%.1f", b / 1048576 }')
  echo "$mb payload $payload_mb" >> "$work/sizes"

  for rep in $(seq 1 "$reps"); do
    echo "== $mb MB: native run $rep" >&2
    for t in ours bsdtar unzip; do
      rm -rf "$work/target" "$work/target-machine"
      sync
      case "$t" in
        ours) measure "$mb" native ours "$native/kiv_datapath_check" "$gen/Payload.zip" "$work/target" ;;
        *) measure "$mb" native "$t" bash -c "unpack_with $t '$gen/Payload.zip' '$work/target'" ;;
      esac
      [ "$(find "$work/target" -type f | wc -l)" = "$expected" ] || echo "$t: wrong file count natively" >&2
    done
  done
  rm -rf "$work/target" "$work/target-machine"

  [ "$wine_runs" = 1 ] || continue

  echo "== $mb MB: packaging" >&2
  manifest "$gen/Manifest.xml"
  # The payload's uninstaller file only has to be there for the entry: the uninstall runs the
  # uninstaller built above, as the entry's command would.
  rm -rf "$gen/payload-ours" && cp -al "$gen/payload" "$gen/payload-ours"
  head -c 4096 /dev/zero > "$gen/payload-ours/Uninstall Bench Product.exe"
  scripts/package.sh --manifest "$gen/Manifest.xml" --payload "$gen/payload-ours" \
    --output "$gen/ours.exe" --work "$work/package" > "$gen/package.log" 2>&1 || { tail -20 "$gen/package.log" >&2; exit 1; }
  if [ "$mb" -lt 2000 ]; then
    nsis_script "Bench Product" Product "$tree" "$gen/nsis.exe" "$gen/product.nsi.new"
    if [ ! -f "$gen/nsis.exe" ] || ! cmp -s "$gen/product.nsi.new" "$gen/product.nsi"; then
      mv "$gen/product.nsi.new" "$gen/product.nsi"
      makensis -V1 "$gen/product.nsi" >/dev/null
    fi
    rm -f "$gen/product.nsi.new"
  fi
  [ -f "$gen/product.msi" ] || msi_package "$tree" "$gen/product.msi"
  cp "$windows/kiv_datapath_check.exe" "$gen/"
  build_uninstaller "$windows/kiv_datapath_check.exe"

  wine_ready "$prefix"
  for rep in $(seq 1 "$reps"); do
    echo "== $mb MB: Wine run $rep" >&2
    for t in ours datapath nsis msi; do
      clean_install "$prefix"
      sync
      case "$t" in
        ours) measure "$mb" wine ours env -u DISPLAY wine "$gen/ours.exe" --headless ;;
        datapath)
          rm -rf "$work/target"
          measure "$mb" wine datapath env -u DISPLAY wine "$gen/kiv_datapath_check.exe" "$gen/Payload.zip" "$work/target"
          rm -rf "$work/target"
          continue ;;
        nsis) [ -f "$gen/nsis.exe" ] || continue
          measure "$mb" wine nsis env -u DISPLAY wine "$gen/nsis.exe" /S ;;
        msi) measure "$mb" wine msi env -u DISPLAY wine msiexec /i "$gen/product.msi" /qn ;;
      esac
      [ "$(installed_files)" = "$expected" ] || echo "$t: $(installed_files) of $expected files installed under Wine" >&2
      uninstall_with "$mb" "$t"
    done
  done
  clean_install "$prefix"
  wineserver -k || true
done

# One table: medians per size, place and tool, with ratios to the peers of the same run.
awk -v pauses="$pauses_s" -v upauses="$uninstall_pauses_s" '
  FILENAME ~ /sizes$/ { payload[$1] = $3; next }
  {
    key = $1 SUBSEP $2 SUBSEP $3
    n[key]++; t[key, n[key]] = $4; m[key, n[key]] = $5 / 1024; a[key, n[key]] = $6 / 1024
    if (!(key in seen)) { seen[key] = 1; order[++count] = key }
  }
  function median(arr, key, k,   i, j, v, tmp) {
    for (i = 1; i <= k; ++i) v[i] = arr[key, i]
    for (i = 1; i <= k; ++i) for (j = i + 1; j <= k; ++j) if (v[j] < v[i]) { tmp = v[i]; v[i] = v[j]; v[j] = tmp }
    return v[int((k + 1) / 2)]
  }
  END {
    for (i = 1; i <= count; ++i) { key = order[i]; T[key] = median(t, key, n[key]); M[key] = median(m, key, n[key]); A[key] = median(a, key, n[key]) }
    for (i = 1; i <= count; ++i) {
      key = order[i]; split(key, p, SUBSEP)
      if (p[2] == "wine" && p[3] == "ours") T[key] -= pauses
      if (p[2] == "wine" && p[3] == "ours-uninstall") T[key] -= upauses
    }
    print "| payload | where | installer | wall time | max RSS | peak private | time vs peer | max RSS vs peer |"
    print "|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= count; ++i) {
      key = order[i]; split(key, p, SUBSEP)
      name = p[3]
      suffix = (name ~ /-uninstall$/) ? "-uninstall" : ""
      if (p[2] == "native") peer = p[1] SUBSEP "native" SUBSEP "bsdtar"; else peer = p[1] SUBSEP "wine" SUBSEP "nsis" suffix
      if (!(peer in T)) peer = p[1] SUBSEP p[2] SUBSEP "msi" suffix
      split(peer, q, SUBSEP)
      label = name
      if (p[2] == "wine" && name == "ours") label = "ours: headless install, " pauses " s of pauses taken off"
      if (p[2] == "wine" && name == "datapath") label = "ours: data path alone (kiv_datapath_check.exe)"
      if (p[2] == "native" && name == "ours") label = "ours: data path (kiv_datapath_check)"
      if (name == "nsis") label = "NSIS 3, zlib, /S"
      if (name == "msi") label = "MSI (wixl), msiexec /qn"
      if (name == "ours-uninstall") label = "uninstall: ours, --uninstall --headless, " upauses " s of pauses taken off"
      if (name == "nsis-uninstall") label = "uninstall: NSIS 3, RMDir /r, /S"
      if (name == "msi-uninstall") label = "uninstall: MSI, msiexec /x /qn"
      ratio = (name == q[3]) ? "1.00" : sprintf("%.2f (vs %s)", T[key] / T[peer], q[3])
      mratio = (name == q[3]) ? "1.00" : sprintf("%.2f", M[key] / M[peer])
      printf "| %s MB (zip %s MB) | %s | %s | %.2f s | %.1f MB | %.1f MB | %s | %s |\n", p[1], payload[p[1]], p[2], label, T[key], M[key], A[key], ratio, mratio
    }
  }' "$work/sizes" "$results"
rm -f "$work/sizes"
