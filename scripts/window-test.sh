#!/usr/bin/env bash
# The real installer window on the real target: "Plexor Installer.exe" under Wine in an X
# display (Xvfb), driven with real mouse clicks (xdotool). No test-only path in the product:
# the clicks land where a user's would. Screenshots stay in the results folder.
#
#   xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" scripts/window-test.sh [BUILD_DIR] [RESULTS_DIR]
#
# Ends with the line "N passed, N failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
results=${2:-$root/build/test-results/window}
mkdir -p "$results"
results=$(cd "$results" && pwd)
. "$root/scripts/window-lib.sh"

[ -n "${DISPLAY:-}" ] || { echo "needs an X display (run it under xvfb-run)"; echo "0 passed, 1 failed"; exit 1; }

title="Plexor Installer"

window_prefix
trap window_prefix_remove EXIT
drive_c="$WINEPREFIX/drive_c"
user_dir=$(echo "$drive_c"/users/*/AppData/Roaming | awk '{print $1}')
settings="$user_dir/Valdrune/Plexor Installer/AppProperties.properties"
downloads=$(echo "$drive_c"/users/*/Downloads | awk '{print $1}')
cp "$build/Plexor Installer.exe" "$downloads/"
exe="$downloads/Plexor Installer.exe"

start_installer() { # log file
  wine "$exe" > "$1" 2>&1 &
  pid=$!
}


echo "== install through the window: welcome, I agree, INSTALL, progress, Done!, Close"
start_installer "$results/install.log"
check "the window appears" wait_for_window "$title" 30
check "the window is 495 x 660" test "${WIN_W}x${WIN_H}" = "495x660"
shoot "$results/welcome.png"
install_frame() { pixels_like "$1" 200 2 "$(page_x 147)" "$(page_y 555)" "$accent"; }
check "INSTALL is drawn disabled (no full-strength frame)" at_most "$(install_frame "$results/welcome.png")" 20

click_page 35 520 # "I agree"
sleep 0.5
shoot "$results/welcome-agreed.png"
check "I agree enables INSTALL (full-strength frame)" at_least "$(install_frame "$results/welcome-agreed.png")" 150

click_page 247 580 # INSTALL
sleep 1.5
shoot "$results/progress-1.png"
check "the progress page shows its log view" at_least "$(pixels_like "$results/progress-1.png" 1 300 "$(page_x 55)" "$(page_y 290)" "#4C586E")" 250
sleep 1
shoot "$results/progress-2.png"

done_seen=0
for _ in $(seq 1 60); do
  shoot "$results/result.png"
  if [ "$(pixels_like "$results/result.png" 80 80 "$(page_x 207)" "$(page_y 210)" "$accent")" -ge 100 ]; then
    done_seen=1
    break
  fi
  sleep 0.5
done
check "the result page shows the check mark" test $done_seen = 1
check "the install wrote its log" grep -q "Installing" "$results/install.log"
check "the plug-in was installed" test -e "$drive_c/Program Files/Common Files/VST3/Plexor.vst3"
check "the settings file exists while the window is open" test -f "$settings"

click_page 247 580 # Close
took=$(wait_for_exit "$pid" 1000) && ended=1 || ended=0
check "Close ends the process within a second (${took:-timeout} ms)" test $ended = 1
check "the settings file is gone afterwards" test ! -e "$settings"
kill "$pid" 2>/dev/null

echo "== keys only: Space ticks I agree, Return presses INSTALL, Return on the result page closes"
start_installer "$results/keyboard.log"
check "the window appears" wait_for_window "$title" 30
shoot "$results/keyboard-welcome.png"
xdotool key --window "$WIN_ID" space
sleep 0.7
shoot "$results/keyboard-agreed.png"
check "Space on the focused I agree enables INSTALL" at_least "$(install_frame "$results/keyboard-agreed.png")" 150
xdotool key --window "$WIN_ID" Return
for _ in $(seq 1 60); do grep -q "Installation finished" "$results/keyboard.log" && break; sleep 0.5; done
sleep 2.5
shoot "$results/keyboard-result.png"
check "Return installed: the result page shows the check mark" at_least "$(pixels_like "$results/keyboard-result.png" 80 80 "$(page_x 207)" "$(page_y 210)" "$accent")" 100
xdotool key --window "$WIN_ID" Return
took=$(wait_for_exit "$pid" 3000) && ended=1 || ended=0
check "Return on the result page ends the process (${took:-timeout} ms)" test $ended = 1
kill "$pid" 2>/dev/null

echo "== the title bar's close button"
start_installer "$results/close.log"
check "the window appears" wait_for_window "$title" 30
shoot "$results/close-before.png"
# The close button: an 18-pixel square 5 pixels from the title bar's right and top edges.
check "the close button's cross is drawn at the top right" at_least "$(pixels_like "$results/close-before.png" 18 18 471 6 "#B4B4B4")" 5
xdotool mousemove --sync $((WIN_X + 480)) $((WIN_Y + 15))
sleep 0.3
shoot "$results/close-hover.png"
click_at 480 15
took=$(wait_for_exit "$pid" 1000) && ended=1 || ended=0
check "a click on the close button ends the process within a second (${took:-timeout} ms)" test $ended = 1
check "the settings file is gone afterwards" test ! -e "$settings"
kill "$pid" 2>/dev/null

# The main job builds only the demo installer: the failing run needs the test fixtures.
if [ -f "$build/Quill Installer.exe" ] && [ -f "$build/kiv_line_printer.exe" ]; then
  echo "== a failing install through the window: Quill again while its program runs (a file in use) ends on the error list"
  cp "$build/Quill Installer.exe" "$downloads/"
  wine "$downloads/Quill Installer.exe" --headless > "$results/failing-first.log" 2>&1
  check "the first, headless install of Quill succeeds" grep -q "Installation finished successfully." "$results/failing-first.log"
  # A program that keeps running for 30 s in Quill.exe's place: Windows refuses to overwrite it.
  cp "$build/kiv_line_printer.exe" "$drive_c/KivE2E/Quill/Quill.exe"
  wine "C:/KivE2E/Quill/Quill.exe" silent "C:/KivE2E/running.txt" > /dev/null 2>&1 &
  busy=$!
  sleep 2
  wine "$downloads/Quill Installer.exe" > "$results/failing.log" 2>&1 &
  pid=$!
  check "the window appears" wait_for_window "Quill Installer" 30
  click_page 35 520 # "I agree"
  sleep 0.5
  click_page 247 580 # INSTALL
  error_seen=0
  for _ in $(seq 1 60); do
    shoot "$results/result-failure.png"
    if [ "$(pixels_like "$results/result-failure.png" 95 40 "$(page_x 200)" "$(page_y 203)" "#FB473D")" -ge 100 ]; then
      error_seen=1
      break
    fi
    sleep 0.5
  done
  check "the result page shows the error ring" test $error_seen = 1
  sleep 0.5
  shoot "$results/result-failure.png"
  # The error list: light text inside the view's frame (x 55-440, y 280-545), above Close.
  bright=$(convert "$results/result-failure.png" -crop "375x250+$(page_x 60)+$(page_y 285)" +repage -colorspace Gray -threshold 40% \
    -format '%[fx:int(mean*w*h+0.5)]' info:)
  check "the error list shows text above Close ($bright light pixels)" at_least "$bright" 40
  check "the run logged the file in use" grep -q "Make sure the file is not in use" "$results/failing.log"
  click_page 247 580 # Close
  took=$(wait_for_exit "$pid" 1000) && ended=1 || ended=0
  check "Close ends the failed run's process within a second (${took:-timeout} ms)" test $ended = 1
  kill "$pid" "$busy" 2>/dev/null
else
  echo "== skipped: the failing install through the window (Quill Installer.exe is not built here)"
fi

echo "Screenshots: $results"
echo "$passed passed, $failed failed"
[ $failed = 0 ]
