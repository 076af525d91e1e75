#!/usr/bin/env bash
# Builds and runs the record reader/writer benchmark (optimised, no sanitizers): ours and
# nlohmann/json in turn, ROUNDS pairs; prints, last, the median of the pairs' ratios (nlohmann's
# time over ours) with their range and the load.
# Usage: bench/json_bench.sh [rounds]      (default 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BENCH_LOAD_START=$(cut -d' ' -f1 /proc/loadavg)
export BENCH_LOAD_START
out="$root/build/bench"
mkdir -p "$out"
${CXX:-g++} -std=c++20 -O2 -DNDEBUG -I"$root/shell/src" "$root/bench/json_bench.cpp" \
  "$root"/shell/src/json/*.cpp "$root/shell/src/app/records.cpp" -o "$out/json_bench"
"$out/json_bench" "${1:-7}" >"$out/json_bench.log"
grep -v '^pair' "$out/json_bench.log"
node "$root/bench/pairs.mjs" <"$out/json_bench.log"
