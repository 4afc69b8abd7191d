#!/usr/bin/env bash
# The install record on the real installer under Wine: a product in two versions is installed,
# upgraded (the dropped file goes, the user's file in its data folder stays), repaired by a run
# that is killed (SIGKILL) while it writes a large bundle file, run again, and uninstalled, which
# leaves nothing of it in the prefix's folders or its registry. Forged lines in the record (other
# letter case, '/', a trailing dot, an 8.3 name, a staged line, a file line naming a folder) remove
# no other vendor's plug-in, a record saved with a byte-order mark is read, and the installer run
# with --uninstall when nothing is installed ends with 1605 and keeps itself.
#
#   scripts/wine-record-test.sh [WINDOWS_BUILD_DIR] [NATIVE_BUILD_DIR]
#
# The two installers are made with the native packer and the Windows stub. Runs in a throw-away
# prefix (or $WINEPREFIX). Last line: "N passed, N failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
windows=$(cd "${1:-$root/build/windows}" && pwd)
native=$(cd "${2:-$root/build/native}" && pwd)
work=$(mktemp -d /tmp/kiv-record-test.XXXXXX)
passed=0
failed=0

check() { # description, command...
  local what=$1
  shift
  if "$@"; then
    echo "ok $what"
    passed=$((passed + 1))
  else
    echo "FAILED $what"
    failed=$((failed + 1))
  fi
}

own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="$work/prefix"
  own_prefix=1
fi
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
# Sets the prefix up (its user folders made real folders) and ends at once.
"$root/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1

c="$WINEPREFIX/drive_c"
docs=$(ls -d "$c"/users/*/Documents | grep -v /Public/ | head -1)
vst3="$c/Program Files/Common Files/VST3"
content="$docs/Kiv Record Tests/Tarn/Content"
product="$c/Program Files/Kiv Record Tests/Tarn"
uuid=AB00000000000000000000000000F0A1
key="HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{$uuid}"

make_installer() { # version, old (1) or new (0) content
  local version=$1 folder="$work/v$1"
  mkdir -p "$folder/payload/Tarn.vst3/Contents/x86_64-win" "$folder/payload/Content/Kits"
  # A large file that compresses to little: writing it takes long enough to be caught.
  head -c 400000000 /dev/zero > "$folder/payload/Tarn.vst3/Contents/x86_64-win/Tarn.vst3"
  echo "Tarn $version" > "$folder/payload/Tarn.vst3/Contents/version.txt"
  echo "basic $version" > "$folder/payload/Content/Kits/Basic.wav"
  echo "read me $version" > "$folder/payload/Readme.txt"
  local legacy=""
  if [ "$2" = 1 ]; then
    echo kit > "$folder/payload/Content/Kits/Old Kit.wav"
    echo legacy > "$folder/payload/Tarn Legacy.dll"
    legacy='<Object objectName="Legacy" objectPath="Tarn Legacy.dll" defaultInstallPath="C:/Program Files/Kiv Record Tests/Tarn"/>'
  else
    echo kit > "$folder/payload/Content/Kits/New Kit.wav"
  fi
  cat > "$folder/Manifest.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Manifest AppName="Tarn" CompanyName="Kiv Record Tests" AppVersion="$version" AppUuid="$uuid" WebLink="">
  <Objects>
    <Object objectName="Tarn.vst3" objectPath="Tarn.vst3.zip" defaultInstallPath="C:/Program Files/Common Files/VST3"/>
    <Object objectName="Content" objectPath="Content.zip" defaultInstallPath="C:/__userDocumentsDir__/Kiv Record Tests/Tarn"/>
    <Object objectName="Readme" objectPath="Readme.txt" isMainApplication="true" defaultInstallPath="C:/Program Files/Kiv Record Tests/Tarn"/>
    $legacy
    <Object objectName="Uninstaller" objectPath="Uninstall Tarn.exe" isUninstaller="true" defaultInstallPath="C:/Program Files/Kiv Record Tests/Tarn"/>
  </Objects>
</Manifest>
EOF
  "$native/kiv-pack" --manifest "$folder/Manifest.xml" --payload "$folder/payload" --stub "$windows/kiv-stub.exe" \
    --output "$work/Tarn $version Installer.exe" >"$folder/pack.log" 2>&1 || { cat "$folder/pack.log"; exit 1; }
}

run() { # installer arguments...
  wine "$@" >>"$work/runs.log" 2>&1
}

make_installer 1.0.0 1
make_installer 1.1.0 0

run "$work/Tarn 1.0.0 Installer.exe" --headless
check "1.0.0 installs" test -f "$product/Tarn Legacy.dll" -a -f "$content/Kits/Old Kit.wav"
echo mine > "$content/Kits/My Kit.wav"

run "$work/Tarn 1.1.0 Installer.exe" --headless
check "the upgrade exits with 0" test $? = 0
check "the upgrade removes the dropped DLL and kit" test ! -e "$product/Tarn Legacy.dll" -a ! -e "$content/Kits/Old Kit.wav"
check "the upgrade keeps the user's kit" grep -qx mine "$content/Kits/My Kit.wav"
check "the upgrade installs the new version" grep -qx "Tarn 1.1.0" "$vst3/Tarn.vst3/Contents/version.txt"

# Forged lines appended to the record, each naming another vendor's bundle in the shared folder.
record="$product/Install Record $uuid.txt"
win_vst3='C:\Program Files\Common Files\VST3'
for name in ForeignA ForeignB ForeignC ForeignD ForeignE ForeignF; do
  mkdir -p "$vst3/$name.vst3/Contents"
  echo "$name" > "$vst3/$name.vst3/Contents/$name.txt"
done
# A script file, so that cmd gets the quotes as written.
printf '@for %%%%I in ("%s\\ForeignE.vst3") do @echo %%%%~sI\r\n' "$win_vst3" > "$c/short-name.bat"
short_e=$(wine cmd /c 'C:\short-name.bat' 2>/dev/null | tr -d '\r')
{
  printf 'run\t1.1.0\nobject\tTarn.vst3\n'
  printf 'file\t1\t00000000\t%s\n' "$win_vst3\\ForeignA.vst3" "c:\\program files\\common files\\vst3\\FOREIGNB.VST3" \
    "C:/Program Files/Common Files/VST3/ForeignC.vst3" "$short_e"
  printf 'staged\t%s\nend\n' "$win_vst3\\ForeignF.vst3"
} >> "$record"
check "the 8.3 name of a bundle is known" bash -c "[[ '$short_e' == C:\\\\* && '$short_e' == *~* ]]"
run "$work/Tarn 1.1.0 Installer.exe" --headless
check "the repair after forged record lines exits with 0" test $? = 0
check "the forged lines were read, not refused" test ! -e "$record.damaged"
check "forged record lines remove no other vendor's bundle" test "$(ls -d "$vst3"/Foreign*.vst3/Contents/*.txt 2>/dev/null | wc -l)" = 6

# A record saved by an editor that adds a byte-order mark.
printf '\xef\xbb\xbf' | cat - "$record" > "$work/marked" && cp "$work/marked" "$record"
run "$work/Tarn 1.1.0 Installer.exe" --headless
check "a record with a byte-order mark is read" bash -c "! grep -q 'is not an install record' '$work/runs.log' && ! test -e '$record.damaged'"
check "the user's kit survives the marked record" grep -qx mine "$content/Kits/My Kit.wav"

# A trailing dot names the bundle itself on Windows: the record is refused whole.
printf 'run\t1.1.0\nobject\tTarn.vst3\nfile\t1\t00000000\t%s\nend\n' "$win_vst3\\ForeignD.vst3." >> "$record"
run "$work/Tarn 1.1.0 Installer.exe" --headless
check "a line with a trailing dot removes no other vendor's bundle" test -f "$vst3/ForeignD.vst3/Contents/ForeignD.txt"
check "the user's kit survives the refused record" grep -qx mine "$content/Kits/My Kit.wav"

# A repair killed while the large bundle file is written into its staging folder. A byte of the
# bundle is damaged in place first, its size and time kept: the repair reads the file, finds that
# it differs and writes the bundle again (an intact one it would leave alone).
bundle_file="$vst3/Tarn.vst3/Contents/x86_64-win/Tarn.vst3"
touch -r "$bundle_file" "$work/bundle-time"
printf '\001' | dd of="$bundle_file" bs=1 seek=1000 conv=notrunc status=none
touch -r "$work/bundle-time" "$bundle_file"
staged="$vst3/Tarn.vst3.new/Tarn.vst3/Contents/x86_64-win/Tarn.vst3"
wine "$work/Tarn 1.1.0 Installer.exe" --headless >>"$work/runs.log" 2>&1 &
pid=$!
for _ in $(seq 1 1500); do
  [ -f "$staged" ] && break
  sleep 0.02
done
caught=0
[ -f "$staged" ] && kill -0 "$pid" 2>/dev/null && caught=1
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
check "the repair was killed while it wrote the bundle file" test $caught = 1

run "$work/Tarn 1.1.0 Installer.exe" --headless
check "the run after the killed one exits with 0" test $? = 0
check "no staging names are left" test -z "$(ls -d "$vst3"/Tarn.vst3.* "$content".* 2>/dev/null)"
check "the bundle is whole" cmp -s "$vst3/Tarn.vst3/Contents/x86_64-win/Tarn.vst3" "$work/v1.1.0/payload/Tarn.vst3/Contents/x86_64-win/Tarn.vst3"
check "the user's kit is still there" grep -qx mine "$content/Kits/My Kit.wav"

run "C:\\Program Files\\Kiv Record Tests\\Tarn\\Uninstall Tarn.exe" --uninstall --headless
check "the uninstall exits with 0" test $? = 0
# The self-deletion script's wait loop never ends under Wine (tasklist is a stub).
wine taskkill /F /IM cmd.exe >/dev/null 2>&1
check "the uninstall entry is gone" bash -c "! wine reg query '$key' >/dev/null 2>&1"
check "the bundle and the staging names are gone" test -z "$(ls -d "$vst3"/Tarn* 2>/dev/null)"
check "the data folder keeps only the user's kit" test "$(cd "$docs/Kiv Record Tests" && find . -type f)" = "./Tarn/Content/Kits/My Kit.wav"
# Only the uninstaller itself stays, which its script deletes on Windows once it has ended.
left=$(cd "$product" && find . -type f | grep -v '^./Uninstall Tarn.exe$')
check "the product folder holds nothing but the uninstaller" test -z "$left"
[ -z "$left" ] || echo "left: $left"

# The installer itself run with --uninstall once nothing is installed.
wine "$work/Tarn 1.1.0 Installer.exe" --headless --uninstall >>"$work/runs.log" 2>&1
code=$?
check "--uninstall of a product that is not installed ends with 1605" test $code = $((1605 % 256))
check "the installer run with --uninstall keeps itself" test -f "$work/Tarn 1.1.0 Installer.exe"

wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
[ $own_prefix = 1 ] && rm -rf "$WINEPREFIX"
rm -rf "$work"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
