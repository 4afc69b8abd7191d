#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (build/fuzz) and runs each one for a fixed time,
# starting from the seed corpus in tests/fuzz/corpus. New inputs go into the build folder; a
# crash, leak or time-out is kept in build/fuzz/findings and makes the script fail.
# Usage: scripts/fuzz.sh [SECONDS_PER_HARNESS]   (default 15; longer runs: 600 or more)
# The last line is "fuzzing: N clean, N with findings".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-15}
dir="$root/build/fuzz"
harnesses=(settings manifest payload commandline)

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kiv-ccache}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DKIV_FUZZ=ON -DKIV_BUILD_TESTS=OFF >/dev/null || exit 1
fi
cmake --build "$dir" -j "${KIV_JOBS:-2}" --target "${harnesses[@]/#/kiv_fuzz_}" || exit 1

clean=0
findings=0
mkdir -p "$dir/findings"
for name in "${harnesses[@]}"; do
  work="$dir/corpus/$name"
  mkdir -p "$work"
  cp -n "$root/tests/fuzz/corpus/$name/"* "$work/" 2>/dev/null
  if (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 "./kiv_fuzz_$name" "$work" -max_total_time="$seconds" \
        -max_len=16384 -timeout=10 -rss_limit_mb=4096 -print_final_stats=0 \
        -artifact_prefix="$dir/findings/$name-" > "$dir/$name.log" 2>&1); then
    echo "fuzz $name: clean ($(grep -c '' "$dir/$name.log") log lines, $(ls "$work" | wc -l) inputs)"
    clean=$((clean + 1))
  else
    echo "fuzz $name: FINDING, see $dir/$name.log and $dir/findings"
    grep -m5 -E 'ERROR|SUMMARY|Test unit written' "$dir/$name.log"
    findings=$((findings + 1))
  fi
done

echo "fuzzing: $clean clean, $findings with findings"
[ "$findings" = 0 ]
