#!/usr/bin/env bash
# What the window costs while an install runs, natively (Xvfb) and on the .exe under Wine (Xvfb):
#  1. the demo install without the run's pauses, windowed (install page with the turning overlay
#     and the live log) against headless, alternating in the same run: median run time and the
#     process's CPU time during the run; target windowed within 10 % of headless;
#  2. the log view fed 10,000 lines, painted after each: ms per 1000 lines, first and last block.
# Not a test: figures only (docs/benchmarks/window-cost.md).
#
#   scripts/bench-window-cost.sh [RUNS]        (default 7; builds into build/native and build/windows)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
cd "$root"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$runs"
fi

KIV_BUILD_TARGETS=kiv_bench_window_cost scripts/build.sh native >/dev/null
KIV_BUILD_TARGETS=kiv_bench_window_cost scripts/build.sh windows >/dev/null
native="$root/build/native/kiv_bench_window_cost"
exe="$root/build/windows/kiv_bench_window_cost.exe"

. "$root/scripts/window-lib.sh"
window_prefix
trap window_prefix_remove EXIT
drive_c="$WINEPREFIX/drive_c"

figure() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" | tail -1; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

declare -A wall cpu
native_run() { # mode args...
  local machine line
  machine=$(mktemp -d /tmp/kiv-bench-machine.XXXXXX)
  line=$(KIV_SIM_ROOT="$machine" KIV_SIM_ADMIN=1 "$native" install "${@:2}" 2>/dev/null | grep run_seconds)
  rm -rf "$machine"
  wall[native.$1]+="$(figure run_seconds <<<"$line") "
  cpu[native.$1]+="$(figure cpu_seconds <<<"$line") "
}
wine_run() { # mode args...
  local line
  rm -rf "$drive_c/Program Files/Common Files/VST3/Plexor.vst3" "$drive_c/Program Files/Valdrune"
  line=$(wine "$exe" install "${@:2}" 2>/dev/null | tr -d '\r' | grep run_seconds)
  wall[wine.$1]+="$(figure run_seconds <<<"$line") "
  cpu[wine.$1]+="$(figure cpu_seconds <<<"$line") "
}

wine_run warmup --headless >/dev/null
for i in $(seq 1 "$runs"); do
  native_run headless --headless
  native_run windowed
  wine_run headless --headless
  wine_run windowed
  echo "run $i of $runs done" >&2
done

echo "== The demo install without pauses: windowed against headless (median of $runs runs)"
printf '%-8s %-9s %10s %10s\n' where mode "run s" "CPU s"
for where in native wine; do
  for mode in headless windowed; do
    printf '%-8s %-9s %10s %10s\n' "$where" "$mode" "$(median <<<"${wall[$where.$mode]}")" "$(median <<<"${cpu[$where.$mode]}")"
  done
  awk -v w="$(median <<<"${wall[$where.windowed]}")" -v h="$(median <<<"${wall[$where.headless]}")" \
    -v cw="$(median <<<"${cpu[$where.windowed]}")" -v ch="$(median <<<"${cpu[$where.headless]}")" -v where="$where" \
    'BEGIN { printf "%s: windowed / headless run time %.2f (target <= 1.10: %s), CPU %.2f\n", where, w / h, (w / h <= 1.10 ? "met" : "NOT met"), cw / ch }'
done

echo
echo "== The log view, 10,000 lines, painted after each"
echo "native:"
"$native" log 10000 2>/dev/null | grep '^lines' | sed -n '1p;$p'
echo "wine:"
wine "$exe" log 10000 2>/dev/null | tr -d '\r' | grep '^lines' | sed -n '1p;$p'
