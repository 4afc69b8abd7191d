#!/usr/bin/env bash
# The data path under a memory cap: a generated payload of about 300 MB, larger than the cap's
# room for anything beside it, is unpacked by kiv_datapath_check with its address space limited
# (ulimit -v) to the mapped payload plus 64 MB, and every unpacked file is compared with the
# generated one. A copy of the payload, or a whole entry in memory, would not fit.
# Usage: scripts/test-datapath.sh [BUILD_DIR] [SIZE_MB]     (default build/native, 350)
# Generated files go to BUILD_DIR/datapath-test. Last line: "ok ..." or "FAIL ...".
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/native}" && pwd)
mb=${2:-350}
work="$build/datapath-test"
target="$work/installed"

cmake --build "$build" --target kiv_datapath_check >/dev/null
"$root/scripts/make-datapath-payload.sh" "$work/generated" "$mb" "$build/tools/kiv-resource-tool"
payload="$work/generated/Payload.zip"
payload_kb=$(( $(stat -c %s "$payload") / 1024 ))

# The program's own image, libraries and threads need about this much address space before it
# reads any payload (measured: it loads under a cap of 40 MB, not under 30 MB).
own_kb=${KIV_DATAPATH_OWN_KB:-65536}
cap_kb=$((payload_kb + 65536 + own_kb))
[ $((own_kb + 65536)) -lt "$payload_kb" ] || { echo "FAIL the payload is too small to prove anything"; exit 1; }

echo "payload $((payload_kb / 1024)) MB; address space capped at $((cap_kb / 1024)) MB (payload + 64 MB + $((own_kb / 1024)) MB for the program itself)"
rm -rf "$target" "$target-machine"
set +e
( ulimit -v "$cap_kb"; MALLOC_ARENA_MAX=2 /usr/bin/time -f "peak resident memory %M KB" "$build/kiv_datapath_check" "$payload" "$target" )
status=$?
set -e

fail() { echo "FAIL data path under a memory cap: $*"; exit 1; }
[ "$status" = 0 ] || fail "kiv_datapath_check ended with $status"

for part in "$work/generated/bundles/"*/*; do
  diff -r "$part" "$target/$(basename "$part")" >/dev/null || fail "$(basename "$part") differs"
done
cmp -s "$work/generated/payload/Product.exe" "$target/Product.exe" || fail "Product.exe differs"
files=$(find "$target" -type f | wc -l)
expected=$(( $(find "$work/generated/bundles" -type f | wc -l) + 1 ))
[ "$files" = "$expected" ] || fail "$files files unpacked, $expected expected"
[ -z "$(find "$target" -name '*.zip')" ] || fail "a bundle archive was left behind"

rm -rf "$target" "$target-machine"
echo "ok data path under a memory cap: $files files identical"
