#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test: page (Vitest), native (CTest), the local
# certificate service, whole program under Xvfb (node --test), and a bounded fuzzing run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Every stage runs: a script that lost its run bit stops the run here rather than skipping a stage.
for script in deps.sh node-version.sh build.sh offline.sh e2e.sh fuzz.sh; do
  [[ -x $root/scripts/$script ]] || { echo "scripts/$script is not executable (chmod +x it)" >&2; exit 1; }
done
"$root/scripts/deps.sh" --test
# npm keeps its cache and a log of every command under the home: this run's go to the build folder.
export npm_config_cache="$root/build/npm-cache" npm_config_update_notifier=false

echo "== page tests"
"$root/scripts/build.sh" "$root/build/test" -DVELLUMARK_AUTOMATION=ON -DVELLUMARK_TESTS=ON
(cd "$root/web" && npx vitest run && npm run test:browser)

echo "== native tests"
"$root/scripts/offline.sh" ctest --test-dir "$root/build/test" --output-on-failure -j"$(nproc)"

echo "== local certificate service"
# A test, or the file of them, that hangs fails after 5 minutes (all take well under one) rather
# than holding the run.
"$root/scripts/offline.sh" node --test --test-timeout=300000 "$root/tests/service/"

echo "== whole-program tests"
"$root/scripts/e2e.sh"

echo "== fuzzing"
"$root/scripts/offline.sh" "$root/scripts/fuzz.sh"
