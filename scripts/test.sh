#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test: page (Vitest), native (CTest), the local
# certificate service, whole program under Xvfb (node --test), and a bounded fuzzing run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --test

echo "== page tests"
"$root/scripts/build.sh" "$root/build/test" -DVELLUMARK_AUTOMATION=ON -DVELLUMARK_TESTS=ON
(cd "$root/web" && npx vitest run && npm run test:browser)

echo "== native tests"
"$root/scripts/offline.sh" ctest --test-dir "$root/build/test" --output-on-failure -j"$(nproc)"

echo "== local certificate service"
"$root/scripts/offline.sh" node --test "$root/tests/service/"

if [[ -x "$root/scripts/e2e.sh" ]]; then
  echo "== whole-program tests"
  "$root/scripts/e2e.sh"
fi

if [[ -x "$root/scripts/fuzz.sh" ]]; then
  echo "== fuzzing"
  "$root/scripts/offline.sh" "$root/scripts/fuzz.sh"
fi
