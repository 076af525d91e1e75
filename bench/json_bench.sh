#!/usr/bin/env bash
# Builds and runs the record reader/writer benchmark (optimised, no sanitizers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/bench"
mkdir -p "$out"
${CXX:-g++} -std=c++20 -O2 -DNDEBUG -I"$root/shell/src" "$root/bench/json_bench.cpp" \
  "$root"/shell/src/json/*.cpp "$root/shell/src/app/records.cpp" -o "$out/json_bench"
"$out/json_bench"
