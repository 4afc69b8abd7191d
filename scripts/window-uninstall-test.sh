#!/usr/bin/env bash
# The uninstaller's window and the modify mode on the real target, under Wine in an X display
# (Xvfb), driven with real mouse clicks (xdotool). The product is the fixture "Tessel": it has its
# own uninstaller and uninstall options (the demo product has neither).
#
#   1. "Tessel Installer.exe" --headless installs it; the uninstaller that the entry names is
#      started with a window: untick "Plug-ins", tick "Presets", UNINSTALL, "Done!", Close. On
#      drive C exactly the chosen objects are gone: the plug-in stays, and so does the data folder
#      that the product keeps.
#   2. "Tessel Modify Installer.exe" --modify: the modify page, UNINSTALL, the uninstaller's
#      welcome page (left with the close button: nothing is removed).
#   3. The same, REPAIR: the installer's welcome page, I agree, INSTALL, "Done!": what the
#      uninstall removed is back.
#   4. The uninstaller with keys only: Tab, Space (untick "Plug-ins"), Return, "Done!", Esc.
#
#   xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" scripts/window-uninstall-test.sh [BUILD_DIR] [RESULTS_DIR]
#
# Ends with the line "N passed, N failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
results=${2:-$root/build/test-results/window-uninstall}
mkdir -p "$results"
results=$(cd "$results" && pwd)
. "$root/scripts/window-lib.sh"

[ -n "${DISPLAY:-}" ] || { echo "needs an X display (run it under xvfb-run)"; echo "0 passed, 1 failed"; exit 1; }
for exe in "Tessel Installer.exe" "Tessel Modify Installer.exe"; do
  [ -f "$build/$exe" ] || { echo "missing: $build/$exe"; echo "0 passed, 1 failed"; exit 1; }
done

gone() { [ ! -e "$1" ]; }

title="Tessel Installer"
heading_grey="#A4A4A4"
dash_grey="#AFB0B1"
# Full-strength accent pixels along the top edge of the wide button at page y $2 in picture $1.
button_frame() { pixels_like "$1" 200 2 "$(page_x 147)" "$(page_y "$2")" "$accent"; }

window_prefix
trap window_prefix_remove EXIT
drive_c="$WINEPREFIX/drive_c"
roaming=$(echo "$drive_c"/users/*/AppData/Roaming | awk '{print $1}')
documents="$(dirname "$(dirname "$roaming")")/Documents"
downloads=$(echo "$drive_c"/users/*/Downloads | awk '{print $1}')
cp "$build/Tessel Installer.exe" "$build/Tessel Modify Installer.exe" "$downloads/"

# Where Tessel's objects land (tests/fixtures/installers/tessel/Manifest.xml).
install_folder="$roaming/Valdrune Tests/Tessel"
plugin="$drive_c/Program Files/Common Files/VST3/Tessel.vst3"
app="$install_folder/Tessel.exe"
extras="$drive_c/KivE2E/Chosen/Extras.dat"
presets="$documents/Valdrune Tests/Tessel Presets"
helper="$drive_c/KivE2E/Helper/Helper.exe"
data="$drive_c/ProgramData/Valdrune Tests/Tessel Data"

start_windowed() { # log file, program, arguments...
  local log=$1
  shift
  wine "$@" > "$log" 2>&1 &
  pid=$!
}

# Waits up to 60 s for the result page's blue check mark; the picture stays in $1.
wait_for_done() {
  local _
  for _ in $(seq 1 120); do
    shoot "$1"
    if [ "$(pixels_like "$1" 80 80 "$(page_x 207)" "$(page_y 210)" "$accent")" -ge 100 ]; then
      return 0
    fi
    sleep 0.5
  done
  return 1
}

close_and_wait() { # x y of the click that closes (window coordinates)
  click_at "$1" "$2"
  took=$(wait_for_exit "$pid" 3000) && ended=1 || ended=0
  check "the window closes and the process ends (${took:-timeout} ms)" test $ended = 1
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

echo "== headless install of Tessel, then its uninstaller with a window"
wine "$downloads/Tessel Installer.exe" --headless > "$results/install.log" 2>&1
check "the headless install ends with exit code 0" test $? = 0
for item in "$plugin" "$app" "$extras" "$presets" "$helper" "$data"; do
  check "installed: ${item#"$drive_c/"}" test -e "$item"
done
# The uninstaller that "Uninstall" in the list of installed programs starts: the entry's command.
key='HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\{5E55E1A0C0DE4F1E8A11D0E5E55E1A01}'
command=$(wine reg query "$key" /v UninstallString 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
echo "UninstallString: $command"
check "the entry's command runs the uninstaller with --uninstall" bash -c '[[ "$1" == \"*\"\ --uninstall ]]' _ "$command"
uninstaller=$(winepath -u "$(echo "$command" | sed 's/^"\([^"]*\)".*/\1/')" 2>/dev/null)
# Tessel's uninstaller lies in the user's roaming folder, which the user can change: the
# machine-wide entry names a copy under Program Files instead.
check "the entry names the uninstaller's copy under Program Files" test "$uninstaller" -ef "$drive_c/Program Files/Valdrune Tests/Tessel/Uninstall Tessel.exe"

start_windowed "$results/uninstall.log" "$uninstaller" --uninstall
check "the uninstaller's window appears" wait_for_window "$title" 30
shoot "$results/uninstall-welcome.png"
check "UNINSTALL is enabled from the start (full-strength frame)" at_least "$(button_frame "$results/uninstall-welcome.png" 555)" 150
check "the heading above the paths is drawn" at_least "$(pixels_like "$results/uninstall-welcome.png" 385 20 "$(page_x 55)" "$(page_y 190)" "$heading_grey")" 30
check "three path lines, no fourth" bash -c '[ "$1" -ge 20 ] && [ "$2" -ge 20 ] && [ "$3" -ge 20 ] && [ "$4" = 0 ]' _ \
  "$(pixels_like "$results/uninstall-welcome.png" 385 18 "$(page_x 55)" "$(page_y 230)" "$heading_grey")" \
  "$(pixels_like "$results/uninstall-welcome.png" 385 18 "$(page_x 55)" "$(page_y 250)" "$heading_grey")" \
  "$(pixels_like "$results/uninstall-welcome.png" 385 18 "$(page_x 55)" "$(page_y 270)" "$heading_grey")" \
  "$(pixels_like "$results/uninstall-welcome.png" 385 18 "$(page_x 55)" "$(page_y 290)" "$heading_grey")"
# Options: "Plug-ins" (on, needs "Extras"), "Extras" (on and greyed out), "Presets" (off). The
# centre of option box i: blue when ticked, the grey dash when greyed out, dark when unticked.
box_centre() { pixels_like "$1" 2 2 "$(page_x 32)" "$(page_y $((427 + 34 * $2)))" "$3"; }
ticked() { [ "$(box_centre "$1" "$2" "$accent")" -ge 3 ]; }
unticked() { [ "$(box_centre "$1" "$2" "$accent")" = 0 ] && [ "$(box_centre "$1" "$2" "$dash_grey")" = 0 ]; }
greyed() { [ "$(box_centre "$1" "$2" "$dash_grey")" -ge 2 ]; }
check "Plug-ins starts ticked" ticked "$results/uninstall-welcome.png" 0
check "Extras starts greyed out (a dash)" greyed "$results/uninstall-welcome.png" 1
check "Presets starts unticked" unticked "$results/uninstall-welcome.png" 2

click_page 60 428 # untick "Plug-ins": "Extras" is free again, still ticked
sleep 0.5
click_page 60 496 # tick "Presets"
sleep 0.5
shoot "$results/uninstall-chosen.png"
check "Plug-ins is unticked" unticked "$results/uninstall-chosen.png" 0
check "Extras is free again and still ticked" ticked "$results/uninstall-chosen.png" 1
check "Presets is ticked" ticked "$results/uninstall-chosen.png" 2

click_page 247 580 # UNINSTALL
sleep 2
shoot "$results/uninstall-progress.png"
check "the uninstall reaches \"Done!\"" wait_for_done "$results/uninstall-result.png"
check "the run used the chosen options" grep -q "Deleting .*Extras.dat" "$results/uninstall.log"
for item in "$app" "$extras" "$presets" "$helper"; do
  check "removed: ${item#"$drive_c/"}" gone "$item"
done
check "kept (its option was unticked): ${plugin#"$drive_c/"}" test -d "$plugin"
check "kept (preventUninstall): ${data#"$drive_c/"}" test -d "$data"
close_and_wait "$(page_x 247)" "$(page_y 580)" # Close

echo "== modify mode: UNINSTALL leads to the uninstaller's welcome page"
modify="$downloads/Tessel Modify Installer.exe"
start_windowed "$results/modify-uninstall.log" "$modify" --modify
check "the window appears" wait_for_window "$title" 30
shoot "$results/modify.png"
check "the modify page shows REPAIR and UNINSTALL" bash -c '[ "$1" -ge 150 ] && [ "$2" -ge 150 ]' _ \
  "$(button_frame "$results/modify.png" 335)" "$(button_frame "$results/modify.png" 415)"
check "the run is in modify mode" grep -q "Operation mode: modify" "$results/modify-uninstall.log"
click_page 247 440 # UNINSTALL
sleep 1
shoot "$results/modify-then-uninstall.png"
check "the uninstaller's welcome page: UNINSTALL enabled" at_least "$(button_frame "$results/modify-then-uninstall.png" 555)" 150
check "the uninstaller's welcome page: the paths heading" at_least "$(pixels_like "$results/modify-then-uninstall.png" 385 20 "$(page_x 55)" "$(page_y 190)" "$heading_grey")" 30
check "the modify buttons are gone" at_most "$(button_frame "$results/modify-then-uninstall.png" 335)" 5
close_and_wait 480 15 # the title bar's close button
check "nothing was removed: the plug-in is still there" test -d "$plugin"

echo "== modify mode: REPAIR leads to the installer's welcome page, which installs again"
start_windowed "$results/modify-repair.log" "$modify" --modify
check "the window appears" wait_for_window "$title" 30
click_page 247 360 # REPAIR
sleep 1
shoot "$results/repair-welcome.png"
check "the installer's welcome page: INSTALL disabled until I agree" at_most "$(button_frame "$results/repair-welcome.png" 555)" 20
check "the modify buttons are gone" at_most "$(button_frame "$results/repair-welcome.png" 415)" 5
click_page 35 520 # I agree
sleep 0.5
shoot "$results/repair-agreed.png"
check "I agree enables INSTALL" at_least "$(button_frame "$results/repair-agreed.png" 555)" 150
click_page 247 580 # INSTALL
check "the repair reaches \"Done!\"" wait_for_done "$results/repair-result.png"
check "the run was an installation" grep -q "Installing Tessel v2.1.0" "$results/modify-repair.log"
for item in "$app" "$extras" "$presets" "$helper"; do
  check "back again: ${item#"$drive_c/"}" test -e "$item"
done
close_and_wait "$(page_x 247)" "$(page_y 580)" # Close

echo "== keys only: the uninstaller from its welcome page to \"Done!\", closed with Esc"
# The focus starts on UNINSTALL; Tab goes round to the first option, Space unticks it, Return
# presses UNINSTALL from there, and Esc on the result page closes.
start_windowed "$results/keyboard-uninstall.log" "$uninstaller" --uninstall
check "the uninstaller's window appears" wait_for_window "$title" 30
xdotool key --window "$WIN_ID" Tab
sleep 0.3
xdotool key --window "$WIN_ID" space
sleep 0.7
shoot "$results/keyboard-uninstall-chosen.png"
check "Tab and Space untick the first option, Plug-ins" unticked "$results/keyboard-uninstall-chosen.png" 0
check "Presets stays unticked" unticked "$results/keyboard-uninstall-chosen.png" 2
xdotool key --window "$WIN_ID" Return
check "Return uninstalls: the result page shows \"Done!\"" wait_for_done "$results/keyboard-uninstall-result.png"
for item in "$app" "$extras" "$helper"; do
  check "removed: ${item#"$drive_c/"}" gone "$item"
done
check "kept (its option was unticked): ${plugin#"$drive_c/"}" test -d "$plugin"
check "kept (its option was not ticked): ${presets#"$drive_c/"}" test -e "$presets"
xdotool key --window "$WIN_ID" Escape
took=$(wait_for_exit "$pid" 3000) && ended=1 || ended=0
check "Esc on the result page ends the process (${took:-timeout} ms)" test $ended = 1
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null

echo "Screenshots: $results"
echo "$passed passed, $failed failed"
[ $failed = 0 ]
