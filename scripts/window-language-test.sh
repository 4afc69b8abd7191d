#!/usr/bin/env bash
# The installer window in the user's language under Wine: the display language comes from
# LC_ALL (Wine takes the Windows display language from it), --language= overrides it. The
# Japanese installer is driven through a whole install with real clicks; the log file and the
# console stay English. Screenshots stay in the results folder.
#
#   xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" scripts/window-language-test.sh [BUILD_DIR] [RESULTS_DIR]
#
# Ends with the line "N passed, N failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
results=${2:-$root/build/test-results/window-language}
mkdir -p "$results"
results=$(cd "$results" && pwd)
. "$root/scripts/window-lib.sh"

[ -n "${DISPLAY:-}" ] || { echo "needs an X display (run it under xvfb-run)"; echo "0 passed, 1 failed"; exit 1; }

title="Plexor Installer"

window_prefix
trap window_prefix_remove EXIT
drive_c="$WINEPREFIX/drive_c"
downloads=$(echo "$drive_c"/users/*/Downloads | awk '{print $1}')
cp "$build/Plexor Installer.exe" "$downloads/"
exe="$downloads/Plexor Installer.exe"

# The welcome page's texts: the heading above the product name, the licence sentence and "I agree".
texts_of() { # picture, output
  convert "$1" -crop "385x20+$(page_x 55)+$(page_y 20)" +repage "$2-heading.png"
  convert "$1" -crop "385x75+$(page_x 55)+$(page_y 465)" +repage "$2-licence.png"
}
differs() { # two pictures: more than a few pixels apart
  local n
  n=$(compare -metric AE -fuzz 10% "$1" "$2" null: 2>&1 | awk '{print int($1)}')
  [ "${n:-0}" -gt 30 ]
}

# Starts the installer with the environment given before --, the arguments after it; shoots the
# welcome page into $results/$1.png and closes the window again with its close button.
welcome_only() { # name, env assignments..., --, arguments...
  local name=$1
  shift
  local environment=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do environment+=("$1"); shift; done
  shift
  env "${environment[@]}" wine "$exe" "$@" > "$results/$name.log" 2>&1 &
  pid=$!
  check "$name: the window appears" wait_for_window "$title" 30
  sleep 0.5
  shoot "$results/$name.png"
  texts_of "$results/$name.png" "$results/$name"
  click_at 480 15
  wait_for_exit "$pid" 3000 > /dev/null || kill "$pid" 2>/dev/null
}

echo "== the welcome page in English, German (from LC_ALL) and French (--language=fr over a German display)"
welcome_only english LC_ALL=en_US.UTF-8 --
welcome_only german LC_ALL=de_DE.UTF-8 --
welcome_only french LC_ALL=de_DE.UTF-8 -- --language=fr
check "German texts differ from the English ones" differs "$results/english-heading.png" "$results/german-heading.png"
check "--language=fr wins over the German display language" differs "$results/german-heading.png" "$results/french-heading.png"
check "French texts differ from the English ones" differs "$results/english-licence.png" "$results/french-licence.png"

echo "== the Japanese installer, picked from the display language: I agree, INSTALL, progress, result, Close"
LC_ALL=ja_JP.UTF-8 wine "$exe" > "$results/japanese.log" 2>&1 &
pid=$!
check "the window appears" wait_for_window "$title" 30
sleep 0.5
shoot "$results/japanese-welcome.png"
texts_of "$results/japanese-welcome.png" "$results/japanese"
check "Japanese texts differ from the English ones" differs "$results/english-heading.png" "$results/japanese-heading.png"
check "the Japanese licence sentence is drawn (light pixels)" at_least "$(convert "$results/japanese-licence.png" -colorspace Gray -threshold 60% -format '%[fx:int(mean*w*h+0.5)]' info:)" 150
install_frame() { pixels_like "$1" 200 2 "$(page_x 147)" "$(page_y 555)" "$accent"; }

click_page 35 520 # "I agree" (同意します)
sleep 0.5
shoot "$results/japanese-agreed.png"
check "I agree enables INSTALL" at_least "$(install_frame "$results/japanese-agreed.png")" 150

click_page 247 580 # INSTALL (インストール)
sleep 1.5
shoot "$results/japanese-progress.png"

done_seen=0
for _ in $(seq 1 60); do
  shoot "$results/japanese-result.png"
  if [ "$(pixels_like "$results/japanese-result.png" 80 80 "$(page_x 207)" "$(page_y 210)" "$accent")" -ge 100 ]; then
    done_seen=1
    break
  fi
  sleep 0.5
done
check "the result page shows the check mark" test $done_seen = 1
check "the plug-in was installed" test -e "$drive_c/Program Files/Common Files/VST3/Plexor.vst3"
check "the console stays English" grep -q "Installation finished successfully." "$results/japanese.log"

click_page 247 580 # Close (閉じる)
took=$(wait_for_exit "$pid" 1000) && ended=1 || ended=0
check "Close ends the process within a second (${took:-timeout} ms)" test $ended = 1
kill "$pid" 2>/dev/null

echo "Screenshots: $results"
echo "$passed passed, $failed failed"
[ $failed = 0 ]
