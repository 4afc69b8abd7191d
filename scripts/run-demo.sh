#!/usr/bin/env bash
# The main job: builds the demo installer for Windows, installs the demo product
# headless into a throw-away Wine prefix, shows what landed where (files, the
# uninstall entry, the Start-menu shortcut), then runs the headless uninstall.
#
# Usage: scripts/run-demo.sh [BUILD_DIR]        (default build/windows)
# KEEP_PREFIX=1 keeps the Wine prefix for a look afterwards.
# Exit code: 0 when both runs ended with exit code 0.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}
cd "$root"

section() { printf '\n==== %s\n' "$*"; }

[ "$(id -u)" = 0 ] && scripts/setup.sh

section "Building the Windows installer ($build)"
scripts/build.sh windows "$build" | tail -1
installer="$build/Plexor Installer.exe"
[ -f "$installer" ] || { echo "missing: $installer" >&2; exit 1; }

export WINEPREFIX=$(mktemp -d /tmp/kiv-demo.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY
finish() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [ "${KEEP_PREFIX:-0}" = 1 ]; then echo "Wine prefix kept: $WINEPREFIX"; else rm -rf "$WINEPREFIX"; fi
}
trap finish EXIT

section "Preparing a fresh Wine prefix ($WINEPREFIX)"
# wine-run.sh sets a prefix up the way the tests use it (a graphics driver that works
# without a display, so that the headless runs keep their message window, and the user's
# Documents and Downloads as folders inside the prefix rather than links to this home folder).
scripts/wine-run.sh cmd /c ver | tr -d '\r'
drive_c="$WINEPREFIX/drive_c"

# Run the installer from a download folder, as a user would: the uninstall hands the
# running executable to a self-deletion script, which must not reach the build folder.
downloads="$drive_c/users/$(id -un)/Downloads"
mkdir -p "$downloads"
cp "$installer" "$downloads/"
exe="$downloads/Plexor Installer.exe"

snapshot() { (cd "$drive_c" && find . -path ./windows -prune -o -path './users/*/Temp' -prune -o -path './users/*/Downloads' -prune -o -print | sort); }
snapshot > "$WINEPREFIX/before.txt"

# The output goes through a file: the self-deletion script that the uninstall starts
# keeps running under Wine (see below) and would hold a pipe open. Wine writes CR LF.
run_installer() {
  local rc=0
  wine "$exe" "$@" > "$WINEPREFIX/run.log" 2>&1 || rc=$?
  tr -d '\r' < "$WINEPREFIX/run.log"
  return $rc
}

section "Installing: \"Plexor Installer.exe\" --headless"
set +e
run_installer --headless
install_rc=$?
set -e
echo "-- exit code $install_rc"

section "What landed where (new in drive_c, one line each; folders end in /)"
snapshot > "$WINEPREFIX/after.txt"
comm -13 "$WINEPREFIX/before.txt" "$WINEPREFIX/after.txt" | sed 's|^\./||' | while IFS= read -r path; do
  if [ -d "$drive_c/$path" ]; then
    printf 'C:/%s/\n' "$path"
  else
    printf 'C:/%s  (%s bytes)\n' "$path" "$(stat -c %s "$drive_c/$path")"
  fi
done

section "Uninstall entry (wine reg query)"
uuid=$(sed -n 's/.*AppUuid="\([0-9A-Fa-f]*\)".*/\1/p' resources/Manifest.xml | head -1)
key="HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{$uuid}"
if ! wine reg query "$key" 2>/dev/null | tr -d '\r'; then
  echo "no entry at $key: the demo manifest has no uninstaller object, so none is written"
fi

section "Start-menu shortcut"
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
found_link=0
while IFS= read -r -d '' link; do
  found_link=1
  echo "C:/${link#"$drive_c/"}  ($(stat -c %s "$link") bytes)"
  if command -v strings >/dev/null; then
    strings -e l "$link" | grep -i '\.exe' | sed 's/^/  points at: /' | head -2
  fi
done < <(find "$menu" -name '*.lnk' -print0 2>/dev/null)
[ $found_link = 1 ] || echo "no shortcut under C:/ProgramData/Microsoft/Windows/Start Menu/Programs"

section "Uninstalling: \"Plexor Installer.exe\" --headless --uninstall"
set +e
run_installer --headless --uninstall
uninstall_rc=$?
set -e
echo "-- exit code $uninstall_rc"

section "The self-deletion script the uninstall started"
for script in "$drive_c"/users/*/Temp/SelfDeletion*.bat; do
  [ -f "$script" ] || continue
  echo "C:/${script#"$drive_c/"}:"
  tr -d '\r' < "$script" | sed 's/^/  | /'
done
echo "(Under Wine, tasklist and findstr are stubs, so its wait loop never ends; the prefix's"
echo " processes are ended at the end of this script.)"

section "After the uninstall: what is still there of the installation"
snapshot > "$WINEPREFIX/after-uninstall.txt"
kept=$(comm -12 <(comm -13 "$WINEPREFIX/before.txt" "$WINEPREFIX/after.txt") "$WINEPREFIX/after-uninstall.txt" | wc -l)
added=$(comm -13 "$WINEPREFIX/before.txt" "$WINEPREFIX/after.txt" | wc -l)
echo "$kept of the $added installed paths are still there (without an entry, the uninstall removes nothing)"

section "Result"
echo "install exit code $install_rc, uninstall exit code $uninstall_rc"
[ "$install_rc" = 0 ] && [ "$uninstall_rc" = 0 ]
