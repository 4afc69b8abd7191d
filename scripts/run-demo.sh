#!/usr/bin/env bash
# The main job: builds the demo installer for Windows (only the installer, not the tests),
# installs the demo product headless into a throw-away Wine prefix, shows what landed where (files,
# the uninstall entry, the Start-menu shortcut), then runs the headless uninstall, drives the
# installer's window, then a windowed uninstall of the fixture product Tessel (the demo has no
# uninstaller object), and ends with a short summary. Everything, including the full build output,
# also goes to the log file.
#
# Usage: scripts/run-demo.sh [BUILD_DIR]        (default build/windows)
# KEEP_PREFIX=1 keeps the Wine prefix for a look afterwards.
# Exit code: 0 when both runs ended with exit code 0.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}
cd "$root"
mkdir -p "$build"
log="$build/run-demo.log"
: > "$log"

started=$(date +%s.%N)
now() { awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
section() { printf '\n==== %s\n' "$*" | tee -a "$log"; }
say() { echo "$*" | tee -a "$log"; }
timings=()
timed() { # label, command...: runs it, records its duration
  local label=$1 t0 rc=0
  shift
  t0=$(date +%s.%N)
  "$@" || rc=$?
  timings+=("$(printf '%-34s %6.1f s' "$label" "$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')")")
  return $rc
}

say "Full log: $log"
if [ "$(id -u)" = 0 ]; then
  section "Checking the Debian packages (scripts/setup.sh)"
  timed "packages" scripts/setup.sh >> "$log" 2>&1
fi

# Only the installer: ninja's "[n/N] what" lines show the progress, the rest goes to the log.
build_installer() {
  KIV_BUILD_TARGETS=PlexorInstaller scripts/build.sh windows "$build" 2>&1 | tee -a "$log" \
    | grep --line-buffered -E '^\[[0-9]+/[0-9]+\]' | cut -c1-110
}
section "Building the Windows installer ($build)"
if ! timed "build (installer only)" build_installer; then
  say "The build failed. Its last lines (all of it is in $log):"
  tail -25 "$log"
  exit 1
fi
installer="$build/Plexor Installer.exe"
[ -f "$installer" ] || { say "missing: $installer (see $log)"; exit 1; }
say "$installer: $(stat -c %s "$installer") bytes"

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
prepare_prefix() { scripts/wine-run.sh cmd /c ver 2>&1 | tr -d '\r' | tee -a "$log"; }
timed "Wine prefix" prepare_prefix
drive_c="$WINEPREFIX/drive_c"

# Run the installer from a download folder, as a user would: the uninstall hands the
# running executable to a self-deletion script, which must not reach the build folder.
downloads="$drive_c/users/$(id -un)/Downloads"
mkdir -p "$downloads"
cp "$installer" "$downloads/"
exe="$downloads/Plexor Installer.exe"

snapshot() { (cd "$drive_c" && find . -path ./windows -prune -o -path './users/*/Temp' -prune -o -path './users/*/Downloads' -prune -o -print | sort); }
snapshot > "$WINEPREFIX/before.txt"

# The output goes through a file: the self-deletion script that the uninstall starts keeps
# running under Wine (see below) and would hold a pipe open. Wine writes CR LF. The manifest
# text that the installer prints first goes to the log file only.
run_installer() {
  local rc=0
  wine "$exe" "$@" > "$WINEPREFIX/run.log" 2>&1 || rc=$?
  tr -d '\r' < "$WINEPREFIX/run.log" >> "$log"
  tr -d '\r' < "$WINEPREFIX/run.log" | sed -n '/^Operation mode source/,$p' | grep -v '^Read access denied for device' | sed 's/^/  | /'
  return $rc
}

section "Installing: \"Plexor Installer.exe\" --headless"
install_rc=0
timed "headless install" run_installer --headless || install_rc=$?
say "-- exit code $install_rc"

section "What landed where (new in drive_c; folders end in /)"
snapshot > "$WINEPREFIX/after.txt"
landed=$(comm -13 "$WINEPREFIX/before.txt" "$WINEPREFIX/after.txt" | sed 's|^\./||' | while IFS= read -r path; do
  if [ -d "$drive_c/$path" ]; then
    printf 'C:/%s/\n' "$path"
  else
    printf 'C:/%s  (%s bytes)\n' "$path" "$(stat -c %s "$drive_c/$path")"
  fi
done)
echo "$landed" >> "$log"
# The installed objects themselves, not every file inside the plug-in bundles.
echo "$landed" | grep -v -E '\.(vst3|aaxplugin)/.+' | grep -v '/Factory Presets/.' | tee -a "$log"

section "Uninstall entry (wine reg query)"
uuid=$(sed -n 's/.*AppUuid="\([0-9A-Fa-f]*\)".*/\1/p' resources/Manifest.xml | head -1)
key="HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{$uuid}"
entry="none"
if wine reg query "$key" > "$WINEPREFIX/entry.txt" 2>/dev/null; then
  tr -d '\r' < "$WINEPREFIX/entry.txt" | tee -a "$log"
  entry="$key"
else
  say "no entry at $key: the demo manifest has no uninstaller object, so none is written"
fi

section "Start-menu shortcut"
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
shortcut="none"
while IFS= read -r -d '' link; do
  shortcut="C:/${link#"$drive_c/"}"
  say "$shortcut  ($(stat -c %s "$link") bytes)"
  if command -v strings >/dev/null; then
    strings -e l "$link" | grep -i '\.exe' | sed 's/^/  points at: /' | head -2 | tee -a "$log"
  fi
done < <(find "$menu" -name '*.lnk' -print0 2>/dev/null)
[ "$shortcut" != none ] || say "no shortcut under C:/ProgramData/Microsoft/Windows/Start Menu/Programs"

section "Uninstalling: \"Plexor Installer.exe\" --headless --uninstall"
uninstall_rc=0
timed "headless uninstall" run_installer --headless --uninstall || uninstall_rc=$?
say "-- exit code $uninstall_rc"

# Under Wine, tasklist and findstr are stubs, so the wait loop of the self-deletion script that
# the uninstall starts never ends; the prefix's processes are ended at the end of this script.
for script in "$drive_c"/users/*/Temp/SelfDeletion*.bat; do
  [ -f "$script" ] || continue
  { echo "self-deletion script C:/${script#"$drive_c/"}:"; tr -d '\r' < "$script" | sed 's/^/  | /'; } >> "$log"
done

snapshot > "$WINEPREFIX/after-uninstall.txt"
kept=$(comm -12 <(comm -13 "$WINEPREFIX/before.txt" "$WINEPREFIX/after.txt") "$WINEPREFIX/after-uninstall.txt" | wc -l)
added=$(comm -13 "$WINEPREFIX/before.txt" "$WINEPREFIX/after.txt" | wc -l)

section "The window: welcome, I agree, INSTALL, progress, Done!, Close (Wine in Xvfb, real clicks)"
shots="$root/build/demo-screenshots"
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" scripts/window-test.sh "$build" "$shots" || true
echo "Screenshots of the welcome, progress and result pages: $shots"

# The demo product has no uninstaller object, so its uninstall has no window of its own to show:
# the windowed uninstall runs with the fixture product "Tessel", which has an uninstaller and
# uninstall options (the installers are linked from the library built above).
section "The uninstaller's window with the fixture product Tessel: options, UNINSTALL, Done!; the modify mode (Wine in Xvfb, real clicks)"
uninstall_shots="$shots/uninstall"
window_uninstall="not run"
build_fixtures() {
  KIV_BUILD_TARGETS="kiv_fixture_tessel kiv_fixture_tessel_modify" scripts/build.sh windows "$build" >> "$log" 2>&1
}
if timed "build (Tessel fixture installers)" build_fixtures; then
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" scripts/window-uninstall-test.sh "$build" "$uninstall_shots" 2>&1 \
    | tee "$WINEPREFIX/window-uninstall.log" | tee -a "$log" || true
  window_uninstall=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$WINEPREFIX/window-uninstall.log" | tail -1 || true)
  echo "Screenshots of the uninstaller's and the modify page's states: $uninstall_shots"
else
  say "The Tessel fixture installers did not build (see $log)."
fi

section "Summary"
{
  echo "Installer:        $installer ($(stat -c %s "$installer") bytes)"
  echo "Install:          exit code $install_rc, $added new paths in C:, among them:"
  echo "$landed" | grep -E '\.(vst3|aaxplugin)/$|\.(exe|lnk)  \(|Presets/$' | sed 's/^/                    /'
  echo "Uninstall entry:  $entry"
  echo "Start menu:       $shortcut"
  echo "Uninstall:        exit code $uninstall_rc; $kept of the $added installed paths are still there"
  echo "                  (without an uninstall entry the uninstall finds nothing to remove)"
  echo "Windowed uninstall: ${window_uninstall:-no result} (the fixture product Tessel, not the demo: the demo"
  echo "                  manifest has no uninstaller object; screenshots in $uninstall_shots)"
  pictures=$(find "$root/docs/pictures" "$build/pictures" -maxdepth 1 -name '*.png' 2>/dev/null | sort || true)
  if [ -n "$pictures" ]; then
    echo "Window pictures:"
    echo "$pictures" | sed 's/^/                    /'
  fi
  echo "Timings:"
  printf '                    %s\n' "${timings[@]}"
  printf '                    %-34s %6.1f s\n' "total" "$(now)"
  echo "Full log:         $log"
} | tee -a "$log"
[ "$install_rc" = 0 ] && [ "$uninstall_rc" = 0 ]
