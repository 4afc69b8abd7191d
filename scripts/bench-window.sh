#!/usr/bin/env bash
# Time from starting an executable to its window being mapped and painted, under Wine in
# Xvfb: the installer's welcome page against a plain Win32 window (the floor) and a small
# NSIS installer's first page, in the same run, alternating. Cold: wineserver not running
# (the first start after it ended); warm: wineserver already up. Medians of the runs.
#
#   scripts/bench-window.sh [BUILD_DIR] [RUNS]        (default build/windows, 5)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
runs=${2:-5}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$build" "$runs"
fi

work=$(mktemp -d /tmp/kiv-bench-window.XXXXXX)

. "$root/scripts/window-lib.sh"

cc -O2 -o "$work/window-probe" "$root/scripts/window-probe.c" -lX11
x86_64-w64-mingw32-gcc-posix -O2 -mwindows -o "$work/plain-window.exe" "$root/scripts/window-plain.c"
cp "$root/scripts/window-nsis.nsi" "$work/"
(cd "$work" && makensis -V1 window-nsis.nsi)
cp "$build/Plexor Installer.exe" "$work/"

window_prefix
cleanup() { window_prefix_remove; rm -rf "$work"; }
trap cleanup EXIT

declare -A map painted
measure() { # label title exe kind(cold|warm)
  local label=$1 title=$2 exe=$3 kind=$4 line
  if [ "$kind" = cold ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  line=$("$work/window-probe" "$title" 20 wine "$exe") || true
  wineserver -k 2>/dev/null || true # ends the program (and the server; warm runs restart it below)
  wineserver -w 2>/dev/null || true
  map[$label.$kind]+="$(echo "$line" | sed -n 's/map=\([0-9.-]*\).*/\1/p') "
  painted[$label.$kind]+="$(echo "$line" | sed -n 's/.*painted=\([0-9.-]*\)/\1/p') "
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# The installer's time over NSIS's, round by round (each round starts both one after the other,
# so a slow moment of the machine weighs on both): the median of those ratios.
# Each list holds one field per round, empty where the probe found no window: kept in place, so
# that the rounds stay paired.
ratio() { # "installer times" "nsis times"
  paste <(echo "$1" | tr ' ' '\n') <(echo "$2" | tr ' ' '\n') |
    awk -F'\t' '$1 > 0 && $2 > 0 {printf "%.3f ", $1 / $2}' | median
}

programs=("plain|Plain Window|$work/plain-window.exe" "nsis|NSIS Bench|$work/nsis-bench.exe" "installer|Plexor Installer|$work/Plexor Installer.exe")

# One unmeasured start of each fills the file cache and the prefix's first-run work.
for p in "${programs[@]}"; do
  IFS='|' read -r label title exe <<< "$p"
  measure "$label" "$title" "$exe" warmup >/dev/null
done

for _ in $(seq 1 "$runs"); do
  for p in "${programs[@]}"; do
    IFS='|' read -r label title exe <<< "$p"
    measure "$label" "$title" "$exe" cold
    # Warm: the server stays up from a short-lived start before.
    wineserver -p 2>/dev/null || true
    wine cmd /c exit >/dev/null 2>&1 || true
    line=$("$work/window-probe" "$title" 20 wine "$exe") || true
    map[$label.warm]+="$(echo "$line" | sed -n 's/map=\([0-9.-]*\).*/\1/p') "
    painted[$label.warm]+="$(echo "$line" | sed -n 's/.*painted=\([0-9.-]*\)/\1/p') "
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  done
done

printf '\n%-22s %12s %12s %12s %12s\n' "program ($runs runs)" "cold map" "cold painted" "warm map" "warm painted"
for p in "${programs[@]}"; do
  IFS='|' read -r label _ <<< "$p"
  printf '%-22s %11ss %11ss %11ss %11ss\n' "$label" \
    "$(echo "${map[$label.cold]}" | median)" "$(echo "${painted[$label.cold]}" | median)" \
    "$(echo "${map[$label.warm]}" | median)" "$(echo "${painted[$label.warm]}" | median)"
done
printf '%-22s %12s %12s %12s %12s\n' "installer / nsis" \
  "$(ratio "${map[installer.cold]}" "${map[nsis.cold]}")" "$(ratio "${painted[installer.cold]}" "${painted[nsis.cold]}")" \
  "$(ratio "${map[installer.warm]}" "${map[nsis.warm]}")" "$(ratio "${painted[installer.warm]}" "${painted[nsis.warm]}")"
