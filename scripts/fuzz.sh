#!/usr/bin/env bash
# Builds the libFuzzer targets (shell/fuzz/*_fuzz.cpp) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer over the whole core, and runs each for a bounded time:
# FUZZ_SECONDS in all (60 by default), shared between the targets. Any finding fails the run;
# its reproducer is left in build/fuzz/findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
total=${FUZZ_SECONDS:-60}

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$root/shell" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELLUMARK_FUZZ=ON -DVELLUMARK_TESTS=OFF \
  -DCMAKE_C_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" >/dev/null

targets=()
for src in "$root"/shell/fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build" --target "${targets[@]}"

per_target=$((total / ${#targets[@]}))
((per_target > 0)) || per_target=1
mkdir -p "$build/findings"
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  args=(-max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/findings/$name-")
  [[ -f "$root/shell/fuzz/$name.dict" ]] && args+=(-dict="$root/shell/fuzz/$name.dict")
  seeds=()
  [[ -d "$root/shell/fuzz/seeds/$name" ]] && seeds+=("$root/shell/fuzz/seeds/$name")
  echo "== $target for ${per_target}s"
  "$build/$target" "${args[@]}" "$corpus" "${seeds[@]}"
done
