#!/usr/bin/env bash
# Packages the example product (examples/product) from a folder outside this tree, as a vendor
# would: once through its own CMake project (add_subdirectory), once with scripts/package.sh.
# Then checks that both give the same bytes, that the installer installs and its uninstaller
# uninstalls under Wine, and that a signed build verifies.
#
# Usage: scripts/test-packaging.sh [RESULT.xml]
# Prints one line per check and "N passed, N failed"; with RESULT.xml also a JUnit file.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
xml=${1:-}
work=$(mktemp -d /tmp/kiv-packaging.XXXXXX)
# The build folders sit two levels below this project, like build/windows, so that the compiler
# cache serves them too.
cmake_build="$root/build/packaging-cmake" script_build="$root/build/packaging-script"
deps="${KIV_MINGW_DEPS:-$root/.deps/mingw}"
passed=0 failed=0 cases=""

finish() {
  [ -z "${WINEPREFIX:-}" ] || { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; }
  rm -rf "$work" "$cmake_build" "$script_build"
}
trap finish EXIT

check() { # name, command...: one test case
  local name=$1 log="$work/check.log"
  shift
  if "$@" > "$log" 2>&1; then
    passed=$((passed + 1)); echo "ok    $name"
    cases+="<testcase classname=\"Packaging\" name=\"$name\"/>"
  else
    failed=$((failed + 1)); echo "FAIL  $name"; tail -25 "$log" | sed 's/^/      /'
    cases+="<testcase classname=\"Packaging\" name=\"$name\"><failure message=\"see the log\"/></testcase>"
  fi
}

"$root/scripts/build-mingw-deps.sh" "$deps" > /dev/null
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kiv-ccache}"

# The vendor's folder, outside this tree.
cp -r "$root/examples/product" "$work/product"
product="$work/product"
installer="Example Synth Installer.exe"
uninstaller="Uninstall Example Synth.exe"
script_out="$work/script-out"

with_cmake() {
  cmake -S "$product" -B "$cmake_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/Toolchain-mingw.cmake" -DKIV_MINGW_DEPS="$deps" \
    -DKIV_INSTALLER_DIR="$root" &&
  cmake --build "$cmake_build" -j "${KIV_JOBS:-2}" &&
  test -f "$cmake_build/$installer" &&
  ! test -e "$cmake_build/Plexor Installer.exe" && ! test -e "$cmake_build/kiv_tests.exe"
}

with_script() {
  "$root/scripts/package.sh" --work "$script_build" --manifest "$product/Manifest.xml" --payload "$product/payload" \
    --copyright "Copyright (C) 2026 Example Audio" --output "$script_out/$installer" | tee "$work/package.log" &&
  grep -q "Wrote $script_out/$installer" "$work/package.log" && grep -q "Made the uninstaller $uninstaller" "$work/package.log"
}

# A second packing of the same inputs changes nothing and links nothing.
repeat_script() {
  cp "$script_out/$installer" "$work/first.exe" &&
  "$root/scripts/package.sh" --work "$script_build" --manifest "$product/Manifest.xml" --payload "$product/payload" \
    --copyright "Copyright (C) 2026 Example Audio" --output "$script_out/$installer" | tee "$work/repeat.log" &&
  ! grep -q "Linking" "$work/repeat.log" && cmp "$work/first.exe" "$script_out/$installer"
}

check "VendorProjectBuildsWithAddSubdirectory" with_cmake
check "PackagingScriptBuildsTheSameProduct" with_script
check "PackagingAgainLinksNothingAndGivesTheSameBytes" repeat_script
check "BothWaysGiveByteIdenticalExecutables" cmp "$cmake_build/$installer" "$script_out/$installer"
check "ReleaseExecutableIsStripped" \
  bash -c "! x86_64-w64-mingw32-objdump -h '$script_out/$installer' | grep -q debug_info"

# Only KnownDLLs in the import table: Windows loads those from System32 whatever lies next to
# the executable; every other DLL is delay-loaded after the search is restricted.
only_known_dlls() {
  local imports
  imports=$(x86_64-w64-mingw32-objdump -p "$script_out/$installer" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort)
  echo "$imports"
  [ -n "$imports" ] && ! grep -qvxE 'advapi32.dll|comdlg32.dll|gdi32.dll|imm32.dll|kernel32.dll|msvcrt.dll|ole32.dll|oleaut32.dll|shell32.dll|shlwapi.dll|user32.dll' <<<"$imports"
}
check "ReleaseExecutableImportsOnlyKnownDlls" only_known_dlls

run_under_wine() {
  export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  "$root/scripts/wine-run.sh" cmd /c ver > /dev/null 2>&1
  local exe="$WINEPREFIX/drive_c/$installer" folder="$WINEPREFIX/drive_c/Program Files/Example Audio/Example Synth"
  local key='HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\{7D3F0C2A9B8E4F6A8C1D2E3F4A5B6C7D}'
  cp "$script_out/$installer" "$exe"
  env -u DISPLAY wine "$exe" --headless > "$work/install.log" 2>&1 || { cat "$work/install.log"; return 1; }
  test -f "$folder/Example Synth Manual.txt" && test -f "$folder/$uninstaller" || return 1
  wine reg query "$key" /v UninstallString | tr -d '\r' | grep -q "Uninstall Example Synth.exe" || return 1
  env -u DISPLAY wine "$folder/$uninstaller" --headless --uninstall "--remove-options=samples" > "$work/uninstall.log" 2>&1 \
    || { cat "$work/uninstall.log"; return 1; }
  wineserver -k 2>/dev/null
  ! test -e "$folder/Example Synth Manual.txt" &&
    ! test -e "$WINEPREFIX/drive_c/ProgramData/Example Audio/Example Synth/Samples" &&
    ! wine reg query "$key" > /dev/null 2>&1
}
check "PackagedInstallerInstallsAndItsUninstallerRemovesUnderWine" run_under_wine

sign_and_verify() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kiv Throw-away Test Signer" \
    -keyout "$work/key.pem" -out "$work/cert.pem" &&
  "$root/scripts/package.sh" --work "$script_build" --manifest "$product/Manifest.xml" --payload "$product/payload" \
    --sign-certificate "$work/cert.pem" --sign-key "$work/key.pem" --output "$work/signed/$installer" &&
  osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed/$installer" | tee "$work/verify.log" &&
  grep -q "Signature verification: ok" "$work/verify.log" &&
  ! cmp -s "$work/signed/$installer" "$script_out/$installer"
}
check "SignedInstallerVerifiesWithItsCertificate" sign_and_verify
# The certificate table follows the appended resources: the installer still finds them.
signed_installer_reads_its_data() {
  env -u DISPLAY WINEPREFIX="$work/wine" wine "$work/signed/$installer" --help > "$work/signed-help.log" 2>&1 &&
  grep -q "^Usage: " "$work/signed-help.log"
}
check "SignedInstallerStillReadsItsResourcesUnderWine" signed_installer_reads_its_data

echo "$passed passed, $failed failed, 0 skipped"
if [ -n "$xml" ]; then
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="%d" failures="%d" disabled="0" errors="0"><testsuite name="Packaging" tests="%d" failures="%d">%s</testsuite></testsuites>\n' \
    $((passed + failed)) "$failed" $((passed + failed)) "$failed" "$cases" > "$xml"
fi
[ "$failed" = 0 ]
