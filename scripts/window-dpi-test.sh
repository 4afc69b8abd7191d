#!/usr/bin/env bash
# The installer window at 96, 120 and 144 dpi (100, 125 and 150 %) on a 1280 x 800 screen, under
# Wine in Xvfb: "Plexor Installer.exe" started once per setting (the prefix's LogPixels), its
# window photographed, its rectangle (xdotool) checked to lie wholly on the screen, then closed
# with Esc. Above 96 dpi the window is larger than the screen and is scaled down to fit it.
#
#   scripts/window-dpi-test.sh [BUILD_DIR] [RESULTS_DIR]      (starts its own 1280 x 800 Xvfb)
#
# Ends with the line "N passed, N failed".
set -uo pipefail

screen_w=1280
screen_h=800
if [ "${KIV_DPI_SCREEN:-}" != "${screen_w}x$screen_h" ]; then
  KIV_DPI_SCREEN="${screen_w}x$screen_h" exec xvfb-run -a -s "-screen 0 ${screen_w}x${screen_h}x24 -nolisten tcp" "$0" "$@"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
results=${2:-$root/build/test-results/window-dpi}
mkdir -p "$results"
results=$(cd "$results" && pwd)
. "$root/scripts/window-lib.sh"

title="Plexor Installer"
window_prefix
trap window_prefix_remove EXIT
downloads=$(echo "$WINEPREFIX"/drive_c/users/*/Downloads | awk '{print $1}')
cp "$build/Plexor Installer.exe" "$downloads/"

on_screen() { [ "$WIN_X" -ge 0 ] && [ "$WIN_Y" -ge 0 ] && [ $((WIN_X + WIN_W)) -le $screen_w ] && [ $((WIN_Y + WIN_H)) -le $screen_h ]; }
# The window keeps the 495 x 660 page's proportions, within a pixel of rounding.
proportions_kept() { [ $(((WIN_W * 660 - WIN_H * 495) * (WIN_W * 660 - WIN_H * 495))) -le $((660 * 660)) ]; }

for dpi in 96 120 144; do
  echo "== $dpi dpi"
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
  wineserver -w
  wine "$downloads/Plexor Installer.exe" > "$results/$dpi.log" 2>&1 &
  pid=$!
  if check "the window appears" wait_for_window "$title" 30; then
    shoot "$results/welcome-$dpi-dpi.png"
    rectangle="${WIN_W}x$WIN_H at $WIN_X,$WIN_Y"
    check "the window ($rectangle) lies wholly on the ${screen_w}x$screen_h screen" on_screen
    check "the window keeps the page's proportions ($rectangle)" proportions_kept
    case $dpi in
      96) check "at 96 dpi the window has its own size, 495 x 660" test "${WIN_W}x$WIN_H" = 495x660 ;;
      *) check "at $dpi dpi the window fills the screen's height (${WIN_H} of $screen_h)" at_least "$WIN_H" $((screen_h - 10)) ;;
    esac
    # The title bar's close button, drawn at the top right: the window can still be closed.
    close_x=$((WIN_W * 471 / 495)) close_y=$((WIN_H * 6 / 660)) close_side=$((WIN_W * 18 / 495))
    check "the close button's cross is drawn" at_least \
      "$(pixels_like "$results/welcome-$dpi-dpi.png" "$close_side" "$close_side" "$close_x" "$close_y" "#B4B4B4")" 5
    xdotool key --window "$WIN_ID" Escape 2>/dev/null
  fi
  took=$(wait_for_exit "$pid" 3000) && ended=1 || ended=0
  check "Esc closes the window (${took:-timeout} ms)" test $ended = 1
  kill "$pid" 2>/dev/null
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
done

echo "Screenshots: $results"
echo "$passed passed, $failed failed"
[ $failed = 0 ]
