#!/usr/bin/env bash
# The installer window moved between two monitors at 144 dpi (150 %), under Wine: a large one
# (1920 x 1200) and a small one (1280 x 800) to its right, whose work area is smaller than the
# window, which is scaled down to fit it. The window opens on the large monitor at its own size
# and is dragged by its title bar onto the small one and back; each time it must lie wholly on
# the monitor it went to, scaled to it, its close button drawn. Its settings left with the window
# on the small monitor (as they are handed to an elevated copy), it opens there again, and
# dragged to the large one it has its own size again.
# Dragged, because Wine follows an outside move of a window (xdotool windowmove) only where a
# window manager manages it, and there is none here.
#
#   scripts/window-monitors-test.sh [BUILD_DIR] [RESULTS_DIR]      (needs DISPLAY for Xephyr's windows)
#
# Xvfb puts every screen of its Xinerama at 0,0; Xephyr places them side by side (-origin), and
# Wine reads the monitors from Xinerama when it does not use RandR. Ends with "N passed, N failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
results=${2:-$root/build/test-results/window-monitors}
mkdir -p "$results"
results=$(cd "$results" && pwd)
. "$root/scripts/window-lib.sh"

# Large monitor at 0,0, small monitor to its right, in X's pixels.
large=(0 0 1920 1200)
small=(1920 0 1280 800)
title="Plexor Installer"

display_file=$(mktemp)
Xephyr +xinerama -screen "${large[2]}x${large[3]}" -origin "${small[0]},${small[1]}" -screen "${small[2]}x${small[3]}" \
  -nolisten tcp -no-host-grab -displayfd 3 3> "$display_file" > "$results/xephyr.log" 2>&1 &
xephyr=$!
for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$display_file")
rm -f "$display_file"

finish() {
  window_prefix_remove
  kill "$xephyr" 2>/dev/null
}
trap finish EXIT

heads=$(xdpyinfo -ext XINERAMA 2>/dev/null | sed -n 's/^  head #[0-9]*: //p' | tr '\n' ' ')
expected_heads="${large[2]}x${large[3]} @ ${large[0]},${large[1]} ${small[2]}x${small[3]} @ ${small[0]},${small[1]} "
if [ "$heads" != "$expected_heads" ]; then
  check "the X server has the two monitors side by side (${heads:-none})" false
  echo "$passed passed, $failed failed"
  exit 1
fi

window_prefix
wine reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -k
wineserver -w
downloads=$(echo "$WINEPREFIX"/drive_c/users/*/Downloads | awk '{print $1}')
cp "$build/Plexor Installer.exe" "$downloads/"

# The window lies wholly on the monitor x y w h.
inside() { [ "$WIN_X" -ge "$1" ] && [ "$WIN_Y" -ge "$2" ] && [ $((WIN_X + WIN_W)) -le $(($1 + $3)) ] && [ $((WIN_Y + WIN_H)) -le $(($2 + $4)) ]; }
# The window keeps the 495 x 660 page's proportions, within a pixel of rounding.
proportions_kept() { [ $(((WIN_W * 660 - WIN_H * 495) * (WIN_W * 660 - WIN_H * 495))) -le $((660 * 660)) ]; }

# Checks the window found last against the monitor named $1 ("large" or "small"); screenshot $2.
on_monitor() {
  local name=$1 shot=$2
  local -n monitor=$name
  local rectangle="${WIN_W}x$WIN_H at $WIN_X,$WIN_Y"
  shoot "$results/$shot.png"
  check "$shot: the window ($rectangle) lies wholly on the $name monitor" inside "${monitor[@]}"
  check "$shot: the window keeps the page's proportions ($rectangle)" proportions_kept
  case $name in
    # 495 x 660 at 150 %.
    large) check "$shot: on the large monitor the window has its own size (${WIN_W}x$WIN_H, 742x990 +-2)" \
      test $((WIN_W - 742 + 2)) -le 4 -a $((WIN_H - 990 + 2)) -le 4 -a $((WIN_W - 742 + 2)) -ge 0 -a $((WIN_H - 990 + 2)) -ge 0 ;;
    small) check "$shot: on the small monitor the window is scaled to its height (${WIN_H} of ${small[3]})" \
      test "$WIN_H" -ge $((small[3] - 10)) -a "$WIN_H" -le "${small[3]}" ;;
  esac
  local close_x=$((WIN_W * 471 / 495)) close_y=$((WIN_H * 6 / 660)) close_side=$((WIN_W * 18 / 495))
  check "$shot: the title bar's close button is drawn" at_least \
    "$(pixels_like "$results/$shot.png" "$close_side" "$close_side" "$close_x" "$close_y" "#B4B4B4")" 5
}

# Waits until the window has settled elsewhere than at "$1" (its last "x y w h").
moved_from() {
  local before=$1 end=$((SECONDS + 15))
  while [ $SECONDS -lt $end ]; do
    wait_for_window "$title" 5 && [ "$WIN_X $WIN_Y $WIN_W $WIN_H" != "$before" ] && return 0
  done
  return 1
}

# Drags the window by its title bar so that the grabbed point lands at screen point $1,$2.
drag_title_bar_to() {
  local grab_x=$((WIN_W / 3)) grab_y=$((WIN_H * 12 / 660))
  local from_x=$((WIN_X + grab_x)) from_y=$((WIN_Y + grab_y)) step
  xdotool mousemove --sync "$from_x" "$from_y" mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove --sync $((from_x + ($1 - from_x) * step / 8)) $((from_y + ($2 - from_y) * step / 8))
    sleep 0.1
  done
  xdotool mouseup 1
}

# The stored window position (its screen bounds in Windows' logical pixels, 1.5 X pixels at
# 144 dpi) starts on the small monitor.
stored_on_small() {
  local x
  x=$(tr -c '0-9a-zA-Z -' ' ' < "$1" 2>/dev/null | grep -o 'windowPosition *-\?[0-9]*' | awk '{print $2}')
  [ -n "$x" ] && [ "$x" -ge $((small[0] * 2 / 3)) ]
}

wait_until() { # seconds, then the command
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# Drags the window so that it is let go at $3,$4, and checks it on the monitor named $1; screenshot $2.
drag_onto() {
  local before="$WIN_X $WIN_Y $WIN_W $WIN_H"
  drag_title_bar_to "$3" "$4"
  check "$2: the window follows the drag to the $1 monitor" moved_from "$before"
  on_monitor "$1" "$2"
}

start_installer() {
  wine "$downloads/Plexor Installer.exe" > "$results/installer-$1.log" 2>&1 &
  pid=$!
  wait_for_window "$title" 30 && appeared=1 || appeared=0
  check "$1: the window appears" test $appeared = 1
  [ $appeared = 1 ]
}

close_with_escape() {
  xdotool key --window "$WIN_ID" Escape 2>/dev/null
  took=$(wait_for_exit "$pid" 5000) && ended=1 || ended=0
  check "$1: Esc closes the window (${took:-timeout} ms)" test $ended = 1
  kill "$pid" 2>/dev/null
  wineserver -w 2>/dev/null
}

echo "== opened on the large monitor, dragged to the small one and back"
if start_installer first; then
  on_monitor large 1-opened-on-large
  # Let go at 300 pixels from the top, the window would reach below the small monitor.
  drag_onto small 2-dragged-to-small $((small[0] + 400)) 300
  drag_onto large 3-dragged-back-to-large 600 300
  close_with_escape first
fi

echo "== its settings left on the small monitor, as for an elevated copy"
if start_installer second; then
  drag_title_bar_to $((small[0] + 600)) 100
  moved_from "$WIN_X $WIN_Y $WIN_W $WIN_H"
  # The settings file outlives the process only when it hands its state over; ended here
  # without quitting, it stays.
  settings=$(echo "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Valdrune/"Plexor Installer"/*.properties)
  check "the window's place on the small monitor is stored" wait_until 10 stored_on_small "$settings"
  wineserver -k
  wineserver -w
fi

echo "== started again: on the small monitor, then dragged to the large one"
if start_installer third; then
  on_monitor small 4-reopened-on-small
  drag_onto large 5-reopened-dragged-to-large 600 300
  close_with_escape third
fi

echo "Screenshots: $results"
echo "$passed passed, $failed failed"
[ $failed = 0 ]
