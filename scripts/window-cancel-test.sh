#!/usr/bin/env bash
# Closing the installer window during an upgrade, on the real target: a product in two versions
# made with the packer and the Windows stub, 1.0.0 installed headless, 1.1.0 in a window under
# Wine in an X display (Xvfb), closed while it runs and the question answered with real clicks.
# Screenshots of the questions and the result pages stay in the results folder.
#
#   xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" scripts/window-cancel-test.sh [BUILD_DIR] [RESULTS_DIR]
#
# Needs kiv-stub.exe in BUILD_DIR and the native kiv-pack (KIV_NATIVE_BUILD, by default the
# build folder "native" beside BUILD_DIR). Ends with the line "N passed, N failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
results=${2:-$root/build/test-results/window}
mkdir -p "$results"
results=$(cd "$results" && pwd)
. "$root/scripts/window-lib.sh"

[ -n "${DISPLAY:-}" ] || { echo "needs an X display (run it under xvfb-run)"; echo "0 passed, 1 failed"; exit 1; }
native=${KIV_NATIVE_BUILD:-$(dirname "$build")/native}
[ -f "$build/kiv-stub.exe" ] && [ -x "$native/kiv-pack" ] || { echo "needs kiv-stub.exe and the native kiv-pack"; echo "0 passed, 1 failed"; exit 1; }


window_prefix
work=$(mktemp -d /tmp/kiv-window-cancel.XXXXXX)
trap 'window_prefix_remove; rm -rf "$work"' EXIT
drive_c="$WINEPREFIX/drive_c"
downloads=$(echo "$drive_c"/users/*/Downloads | awk '{print $1}')

echo "== closing the window during an upgrade: YES, CANCEL puts the earlier version back (1602); NO, CONTINUE installs"
docs=$(ls -d "$drive_c"/users/*/Documents | grep -v /Public/ | head -1)
bundle="$drive_c/Program Files/Common Files/VST3/Sorrel.vst3"
product="$drive_c/Program Files/Kiv Window Tests/Sorrel"
content="$docs/Kiv Window Tests/Sorrel/Content"
presets="$docs/Kiv Window Tests/Sorrel/Presets"
entry='HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\{AB00000000000000000000000000C0A1}'

# Each object costs the run its 300 ms pause: the forty presets after the bundle keep the run
# cancellable for twelve seconds after the bundle and the data folder were replaced.
make_sorrel() { # version, old (1) or new (0) content
  local folder="$work/v$1" objects="" i
  mkdir -p "$folder/payload/Sorrel.vst3/Contents/x86_64-win" "$folder/payload/Content/Kits"
  head -c 20000000 /dev/zero > "$folder/payload/Sorrel.vst3/Contents/x86_64-win/Sorrel.vst3"
  echo "Sorrel $1" > "$folder/payload/Sorrel.vst3/Contents/version.txt"
  echo "basic $1" > "$folder/payload/Content/Kits/Basic.wav"
  echo "read me $1" > "$folder/payload/Readme.txt"
  if [ "$2" = 1 ]; then
    echo kit > "$folder/payload/Content/Kits/Old Kit.wav"
    echo legacy > "$folder/payload/Sorrel Legacy.dll"
    objects='<Object objectName="Legacy" objectPath="Sorrel Legacy.dll" defaultInstallPath="C:/Program Files/Kiv Window Tests/Sorrel"/>'
  else
    echo kit > "$folder/payload/Content/Kits/New Kit.wav"
  fi
  for i in $(seq -w 1 40); do
    echo "preset $i $1" > "$folder/payload/Preset $i.fxp"
    objects="$objects<Object objectName=\"Preset $i\" objectPath=\"Preset $i.fxp\" defaultInstallPath=\"C:/__userDocumentsDir__/Kiv Window Tests/Sorrel/Presets\"/>"
  done
  cat > "$folder/Manifest.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Manifest AppName="Sorrel" CompanyName="Kiv Window Tests" AppVersion="$1" AppUuid="AB00000000000000000000000000C0A1" WebLink="">
<Objects>
  <Object objectName="Sorrel.vst3" objectPath="Sorrel.vst3.zip" defaultInstallPath="C:/Program Files/Common Files/VST3"/>
  <Object objectName="Content" objectPath="Content.zip" defaultInstallPath="C:/__userDocumentsDir__/Kiv Window Tests/Sorrel"/>
  <Object objectName="Readme" objectPath="Readme.txt" isMainApplication="true" defaultInstallPath="C:/Program Files/Kiv Window Tests/Sorrel"/>
  $objects
  <Object objectName="Uninstaller" objectPath="Uninstall Sorrel.exe" isUninstaller="true" defaultInstallPath="C:/Program Files/Kiv Window Tests/Sorrel"/>
</Objects>
</Manifest>
EOF
  "$native/kiv-pack" --manifest "$folder/Manifest.xml" --payload "$folder/payload" --stub "$build/kiv-stub.exe" \
    --output "$downloads/Sorrel $1 Installer.exe" > "$folder/pack.log" 2>&1
}
make_sorrel 1.0.0 1 && make_sorrel 1.1.0 0
check "the packer made both versions" test -f "$downloads/Sorrel 1.0.0 Installer.exe" -a -f "$downloads/Sorrel 1.1.0 Installer.exe"
wine "$downloads/Sorrel 1.0.0 Installer.exe" --headless > "$results/cancel-first.log" 2>&1
check "1.0.0 installs headless" grep -qx "Sorrel 1.0.0" "$bundle/Contents/version.txt"
echo mine > "$content/Kits/My Kit.wav"

# Starts 1.1.0 in a window, presses I agree and INSTALL, and waits until the bundle and the
# data folder were replaced and the presets are being written.
upgrade_in_window() { # log file, installer arguments...
  local log=$1
  shift
  wine "$downloads/Sorrel 1.1.0 Installer.exe" "$@" > "$log" 2>&1 &
  pid=$!
  check "the window appears" wait_for_window "Sorrel Installer" 30
  click_page 35 520 # "I agree"
  sleep 0.5
  click_page 247 580 # INSTALL
  for _ in $(seq 1 100); do grep -q "Installing Preset 02" "$log" && break; sleep 0.1; done
  check "the run reached the presets (the bundle and data folder replaced)" grep -q "Installing Preset 02" "$log"
}
# The question panel covers the log view; its heading is the only white text there.
question_shown() { # screenshot
  at_least "$(pixels_like "$1" 345 30 "$(page_x 75)" "$(page_y 300)" "#FFFFFF")" 200
}
# Waits up to 5 s until the question is shown ($2 = 1) or gone ($2 = 0); the last screenshot in $1.
wait_for_question() { # screenshot, 1 or 0
  local shown
  for _ in $(seq 1 20); do
    shoot "$1"
    question_shown "$1" && shown=1 || shown=0
    [ $shown = "$2" ] && return 0
    sleep 0.25
  done
  return 1
}
not() { ! "$@"; }
answer_yes() { click_page 155 444; }
answer_no() { click_page 337 444; }

upgrade_in_window "$results/cancel.log"
xdotool key --window "$WIN_ID" alt+F4 2>/dev/null
wait_for_question "$results/cancel-question.png" 1
answer_yes # at once: the run goes on while it asks
check "Alt+F4 asks the question instead of ending the process" question_shown "$results/cancel-question.png"
check "the process still ran while it asked" running "$pid"
ring_seen=0
for _ in $(seq 1 40); do
  shoot "$results/cancel-result.png"
  if [ "$(pixels_like "$results/cancel-result.png" 95 40 "$(page_x 200)" "$(page_y 203)" "#FB473D")" -ge 100 ]; then
    ring_seen=1
    break
  fi
  sleep 0.5
done
sleep 0.5
shoot "$results/cancel-result.png"
check "YES, CANCEL ends on the result page with the error ring" test $ring_seen = 1
check "the run says it was cancelled and put back" grep -q "The installation was cancelled. Everything it had changed was put back as it was." "$results/cancel.log"
check "the run stopped before the last presets" not grep -q "Installing Preset 40" "$results/cancel.log"
check "the 1.0.0 bundle is back, byte for byte" bash -c "grep -qx 'Sorrel 1.0.0' '$bundle/Contents/version.txt' && cmp -s '$bundle/Contents/x86_64-win/Sorrel.vst3' '$work/v1.0.0/payload/Sorrel.vst3/Contents/x86_64-win/Sorrel.vst3'"
check "the 1.0.0 data folder is back, the user's kit kept" bash -c "cd '$content/Kits' && [ \"\$(ls | tr '\n' '|')\" = 'Basic.wav|My Kit.wav|Old Kit.wav|' ] && grep -qx 'basic 1.0.0' Basic.wav"
check "the 1.0.0 read-me and legacy DLL are back" bash -c "grep -qx 'read me 1.0.0' '$product/Readme.txt' && [ -f '$product/Sorrel Legacy.dll' ]"
check "every preset is the 1.0.0 one" test "$(cat "$presets"/*.fxp | grep -c ' 1.0.0$')" = 40
check "no staging names are left" test -z "$(ls -d "$bundle".* "$content".* "$product"/*.new "$product"/*.old 2>/dev/null)"
check "the uninstall entry still names 1.0.0" bash -c "wine reg query '$entry' /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q 'REG_SZ *1.0.0$'"
click_page 247 580 # Close
wait_for_exit "$pid" 3000 > /dev/null
wait "$pid"
rc=$?
check "the cancelled window's exit code is 1602 (got $rc, the low 8 bits)" test $rc = $((1602 % 256))

# The window takes the folder an administrator gives with --dir, as a headless run does.
upgrade_in_window "$results/continue.log" '--dir=C:\Apps\Sorrel'

click_at 480 15 # the title bar's close button
wait_for_question "$results/continue-question.png" 1
answer_no
check "the close button asks the question" question_shown "$results/continue-question.png"
check "NO, CONTINUE hides the question" wait_for_question "$results/continue-answered.png" 0
done_seen=0
for _ in $(seq 1 60); do
  shoot "$results/continue-result.png"
  if [ "$(pixels_like "$results/continue-result.png" 80 80 "$(page_x 207)" "$(page_y 210)" "$accent")" -ge 100 ]; then
    done_seen=1
    break
  fi
  sleep 0.5
done
check "the run went on to the result page's check mark" test $done_seen = 1
check "1.1.0 is installed whole" bash -c "grep -qx 'Sorrel 1.1.0' '$bundle/Contents/version.txt' && [ \"\$(cat '$presets'/*.fxp | grep -c ' 1.1.0$')\" = 40 ] && [ -f '$content/Kits/New Kit.wav' ]"
check "the upgrade removed 1.0.0's dropped files and kept the user's kit" \
  test ! -e "$product/Sorrel Legacy.dll" -a ! -e "$content/Kits/Old Kit.wav" -a -f "$content/Kits/My Kit.wav"
check "--dir put the main folder there" bash -c "grep -qx 'read me 1.1.0' '$drive_c/Apps/Sorrel/Readme.txt' && [ -f '$drive_c/Apps/Sorrel/Uninstall Sorrel.exe' ] && [ ! -e '$product/Readme.txt' ]"
check "the entry names the chosen folder" bash -c "wine reg query '$entry' /v InstallLocation 2>/dev/null | tr -d '\r' | grep -q 'C:\\\\Apps\\\\Sorrel$'"
click_page 247 580 # Close
wait_for_exit "$pid" 3000 > /dev/null
wait "$pid"
rc=$?
check "the installed window's exit code is 0 (got $rc)" test $rc = 0

echo "Screenshots: $results"
echo "$passed passed, $failed failed"
[ $failed = 0 ]
