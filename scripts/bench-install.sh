#!/usr/bin/env bash
# Benchmarks of the installation (not timed tests):
#  1. the data path without the run's pauses: joining the demo payload, unpacking every entry
#     and the nested archives, against unzip (Info-ZIP) and bsdtar unpacking the same archive
#     and nested archives, alternating, in the same run (median of REPS runs);
#  2. the peak memory of a headless demo install against the payload's size.
# Native build (the substitute platform), Release.
# Usage: scripts/bench-install.sh [BUILD_DIR] [REPS]     (default build/native, 5)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
reps=${2:-5}
cd "$root"

[ "$(id -u)" = 0 ] && scripts/setup.sh >/dev/null

scripts/build.sh native "$build" >/dev/null
cmake --build "$build" --target kiv_bench_install -j "${KIV_JOBS:-2}" >/dev/null

echo "== Data path: installer vs unzip vs bsdtar"
"$build/kiv_bench_install" "$reps"

echo
echo "== Peak memory of a headless install"
payload_bytes=$(find "$build/PlexorInstaller_resources" -name 'Payload.zip.kivChunk*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
machine=$(mktemp -d /tmp/kiv-bench-machine.XXXXXX)
trap 'rm -rf "$machine"' EXIT
report=$(env -u DISPLAY KIV_SIM_ROOT="$machine" KIV_SIM_ADMIN=1 /usr/bin/time -v "$build/Plexor Installer" --headless 2>&1 >/dev/null)
peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' <<<"$report")
exit_code=$(sed -n 's/.*Exit status: //p' <<<"$report")
awk -v p="$payload_bytes" -v k="$peak_kb" -v e="$exit_code" 'BEGIN {
  pm = p / 1048576; km = k / 1024;
  printf "payload %.1f MB, peak resident memory %.1f MB (payload + %.1f MB), exit code %s\n", pm, km, km - pm, e;
  printf "target peak <= payload + 60 MB: %s\n", (km - pm <= 60 ? "met" : "NOT met");
}'
