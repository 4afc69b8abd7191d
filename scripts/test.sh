#!/usr/bin/env bash
# Builds both targets and runs every test: natively, then the Windows build
# under Wine. Ends with one line "N passed, N failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out="$root/build/test-results"
rm -rf "$out" && mkdir -p "$out"

[ "$(id -u)" = 0 ] && scripts/setup.sh

passed=0
failed=0

count_results() { # junit xml file, label
  local xml=$1 label=$2 tests fails errors
  if [ ! -f "$xml" ]; then
    echo "$label: no results (crashed or did not run)"
    failed=$((failed + 1))
    return
  fi
  tests=$(grep -m1 -o '<testsuites [^>]*' "$xml" | grep -o ' tests="[0-9]*"' | grep -o '[0-9]*')
  fails=$(grep -m1 -o '<testsuites [^>]*' "$xml" | grep -o ' failures="[0-9]*"' | grep -o '[0-9]*')
  errors=$(grep -m1 -o '<testsuites [^>]*' "$xml" | grep -o ' errors="[0-9]*"' | grep -o '[0-9]*')
  disabled=$(grep -m1 -o '<testsuites [^>]*' "$xml" | grep -o ' disabled="[0-9]*"' | grep -o '[0-9]*')
  local bad=$((fails + errors))
  passed=$((passed + tests - bad - ${disabled:-0}))
  failed=$((failed + bad))
  echo "$label: $((tests - bad - ${disabled:-0})) passed, $bad failed"
}

build_failed() {
  echo "$1: build failed"
  failed=$((failed + 1))
}

echo "== native build"
if scripts/build.sh native build/native > "$out/native-build.log" 2>&1; then
  echo "== native tests"
  (cd build/native && env -u DISPLAY ./kiv_tests --gtest_output=xml:"$out/native.xml") 2>&1 | tee "$out/native-tests.log" | grep -E '^\[  FAILED|^\[==========\]' || true
  count_results "$out/native.xml" native
else
  tail -30 "$out/native-build.log"
  build_failed native
fi

echo "== windows build"
if scripts/build.sh windows build/windows > "$out/windows-build.log" 2>&1; then
  echo "== windows tests under wine"
  (cd build/windows && env -u DISPLAY "$root/scripts/wine-run.sh" ./kiv_tests.exe --gtest_output=xml:../test-results/windows.xml) 2>&1 | tr -d '\r' | tee "$out/windows-tests.log" | grep -E '^\[  FAILED|^\[==========\]' || true
  count_results "$out/windows.xml" windows
else
  tail -30 "$out/windows-build.log"
  build_failed windows
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
