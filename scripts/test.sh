#!/usr/bin/env bash
# Builds both targets and runs every test: natively, then the Windows build
# under Wine. Tests that need a display skip themselves in the first pass and
# run again under Xvfb. Ends with one line "N passed, N failed, N skipped".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Results go next to the build folders; the Windows test binary reaches them by a relative path.
out="$root/build/test-results"
rm -rf "$out" && mkdir -p "$out"

[ "$(id -u)" = 0 ] && scripts/setup.sh

passed=0
failed=0
skipped=0

attribute() { # xml, name: the value of a count on the root element
  grep -m1 -o '<testsuites [^>]*' "$1" | grep -o " $2=\"[0-9]*\"" | grep -o '[0-9]*' || echo 0
}

count_results() { # junit xml file, label
  local xml=$1 label=$2
  if [ ! -f "$xml" ]; then
    echo "$label: no results (crashed or did not run)"
    failed=$((failed + 1))
    return
  fi
  local tests bad skips ok
  tests=$(attribute "$xml" tests)
  bad=$(( $(attribute "$xml" failures) + $(attribute "$xml" errors) ))
  skips=$(( $(attribute "$xml" disabled) + $(grep -c '<skipped' "$xml") ))
  ok=$((tests - bad - skips))
  passed=$((passed + ok))
  failed=$((failed + bad))
  skipped=$((skipped + skips))
  echo "$label: $ok passed, $bad failed, $skips skipped"
}

skipped_tests() { # gtest log -> filter of the tests that skipped
  tr -d '\r' < "$1" | sed -n 's/^\[  SKIPPED \] \([A-Za-z0-9_./]*\) (.*/\1/p' | sort -u | paste -sd: -
}

build_failed() {
  echo "$1: build failed"
  failed=$((failed + 1))
}

run_suite() { # label, build dir, runner..., test binary
  local label=$1 dir=$2
  shift 2
  echo "== $label tests"
  # The exit code goes into the log: a run that ends without its summary says how it ended.
  (cd "$dir" && env -u DISPLAY "$@" --gtest_output=xml:"../test-results/$label.xml"; echo "exit code $?") 2>&1 \
    | tr -d '\r' | tee "$out/$label-tests.log" | grep -E '^\[  FAILED|^\[==========\]' || true
  [ -f "$out/$label.xml" ] || tail -3 "$out/$label-tests.log"

  local windowed
  windowed=$(skipped_tests "$out/$label-tests.log")
  if [ -n "$windowed" ]; then
    # The first pass counts them as skipped (when it wrote its results); their windowed run counts instead.
    [ -f "$out/$label.xml" ] && skipped=$((skipped - $(echo "$windowed" | tr ':' '\n' | wc -l)))
    echo "== $label tests with a display (Xvfb): $windowed"
    (cd "$dir" && xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$@" --gtest_filter="$windowed" \
      --gtest_output=xml:"../test-results/$label-windowed.xml") 2>&1 \
      | tr -d '\r' | tee "$out/$label-windowed.log" | grep -E '^\[  FAILED|^\[==========\]' || true
    count_results "$out/$label-windowed.xml" "$label (windowed)"
  fi
  count_results "$out/$label.xml" "$label"
}

echo "== native build"
if scripts/build.sh native build/native > "$out/native-build.log" 2>&1; then
  run_suite native build/native ./kiv_tests
else
  tail -30 "$out/native-build.log"
  build_failed native
fi

echo "== sanitizers: the native suite built with AddressSanitizer and UndefinedBehaviorSanitizer"
# The first report ends its process. AddressSanitizer's reports, the installers' that the tests
# start among them, go to files of their own; UndefinedBehaviorSanitizer's go to standard error,
# which is the test log for the test program and fails the test for an installer it starts.
reports="$out/sanitizer-reports"
mkdir -p "$reports"
if KIV_BUILD_TYPE=Debug scripts/build.sh native build/sanitizers -DKIV_SANITIZE=ON > "$out/sanitizers-build.log" 2>&1; then
  run_suite sanitizers build/sanitizers env ASAN_OPTIONS="halt_on_error=1:log_path=$reports/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" ./kiv_tests
  found=$(( $(find "$reports" -type f | wc -l) \
    + $(cat "$out"/sanitizers-tests.log "$out"/sanitizers-windowed.log 2>/dev/null | grep -c -E 'runtime error:|ERROR: (Address|Leak)Sanitizer') ))
  echo "sanitizers: $found reports"
  if [ "$found" != 0 ]; then
    failed=$((failed + found))
    grep -h -A8 -E 'runtime error:|ERROR: (Address|Leak)Sanitizer' "$out"/sanitizers-tests.log "$out"/sanitizers-windowed.log 2>/dev/null | head -40
    find "$reports" -type f -exec head -20 {} \;
  fi
else
  tail -30 "$out/sanitizers-build.log"
  build_failed sanitizers
fi

echo "== data path: a 300 MB payload streamed under a memory cap"
if scripts/test-datapath.sh build/native > "$out/datapath.log" 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
tail -1 "$out/datapath.log"

echo "== fuzzing (libFuzzer, 15 s per harness)"
scripts/fuzz.sh 15 2>&1 | tee "$out/fuzz.log" | grep -E '^fuzz|^  ' || true
passed=$((passed + $(grep -c ': clean' "$out/fuzz.log")))
failed=$((failed + $(grep -c ': FINDING' "$out/fuzz.log")))
grep -q '^fuzzing: ' "$out/fuzz.log" || { echo "fuzzing: build failed"; tail -20 "$out/fuzz.log"; failed=$((failed + 1)); }

echo "== windows build"
if scripts/build.sh windows build/windows > "$out/windows-build.log" 2>&1; then
  # The run tests make some hundred runs in one process. After the other tests, under CI's timing,
  # that process has ended with an access violation in them (not found in our code; not seen with
  # Wine's exception trace on, nor with these suites alone), so they get a process and prefix of
  # their own. A process that ends early still counts as a failure.
  runs='InstallationRun.*:DeinstallationRun*:UpgradeAndRepair.*:InterruptedRun.*:CancelledRun.*'
  run_suite windows build/windows "$root/scripts/wine-run.sh" ./kiv_tests.exe --gtest_filter="-$runs"
  run_suite windows-runs build/windows "$root/scripts/wine-run.sh" ./kiv_tests.exe --gtest_filter="$runs"
else
  tail -30 "$out/windows-build.log"
  build_failed windows
fi

echo "== packaging from a vendor's folder"
scripts/test-packaging.sh "$out/packaging.xml" > "$out/packaging.log" 2>&1
grep -E '^(ok|FAIL) ' "$out/packaging.log"
count_results "$out/packaging.xml" packaging

# A script's last line "N passed, N failed" adds to the counts; without it the script failed.
add_script_counts() { # log, label
  local counts
  counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$1" | tail -1)
  if [ -n "$counts" ]; then
    passed=$((passed + $(echo "$counts" | cut -d' ' -f1)))
    failed=$((failed + $(echo "$counts" | cut -d' ' -f3)))
  else
    echo "$2: no result"
    failed=$((failed + 1))
  fi
}

# A real-window script under Xvfb.
run_window_script() { # script, label, results folder name
  local log="$out/$3-test.log"
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "scripts/$1" build/windows "$out/$3" 2>&1 \
    | tee "$log" | grep -E '^FAILED|^[0-9]+ passed, [0-9]+ failed$' || true
  add_script_counts "$log" "$2"
}

echo "== windows: an administrator's deployment under Wine (two runs at once, the entry's types, --dir)"
if [ -f "build/windows/Tessel Installer.exe" ]; then
  scripts/deploy-test.sh build/windows > "$out/deploy-test.log" 2>&1
  grep -E '^FAIL' "$out/deploy-test.log" || true
  add_script_counts "$out/deploy-test.log" "deployment test"
fi

echo "== windows: the installer window under Wine in Xvfb, real clicks"
[ -f "build/windows/Plexor Installer.exe" ] && run_window_script window-test.sh "window test" window

echo "== windows: closing the installer window during an upgrade under Wine in Xvfb: the cancel question, real clicks"
mkdir -p "$out/window"
[ -f build/windows/kiv-stub.exe ] && [ -x build/native/kiv-pack ] && run_window_script window-cancel-test.sh "window cancel test" window/cancel

echo "== windows: the uninstaller window and the modify mode under Wine in Xvfb, real clicks"
[ -f "build/windows/Tessel Installer.exe" ] && run_window_script window-uninstall-test.sh "uninstaller window test" window-uninstall

echo "== windows: the install record on the real installer under Wine (upgrade, a killed run, uninstall)"
if [ -f build/windows/kiv-stub.exe ] && [ -x build/native/kiv-pack ]; then
  scripts/wine-record-test.sh build/windows build/native > "$out/record-test.log" 2>&1
  grep '^FAILED' "$out/record-test.log" || true
  add_script_counts "$out/record-test.log" "install record test"
fi

echo "== windows: the installer window in the user's language under Wine in Xvfb (German from the locale, --language, a Japanese install with real clicks)"
[ -f "build/windows/Plexor Installer.exe" ] && run_window_script window-language-test.sh "window language test" window-language

echo "== windows: the installer window at 96, 120 and 144 dpi on a 1280 x 800 screen"
[ -f "build/windows/Plexor Installer.exe" ] && run_window_script window-dpi-test.sh "window dpi test" window-dpi

echo "== windows: the installer window dragged between two monitors at 144 dpi (1920 x 1200 and 1280 x 800)"
[ -f "build/windows/Plexor Installer.exe" ] && run_window_script window-monitors-test.sh "window monitors test" window-monitors

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
