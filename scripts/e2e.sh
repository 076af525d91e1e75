#!/usr/bin/env bash
# Whole-program tests: the test build of the program under Xvfb with openbox, in a private
# D-Bus session. Usage: scripts/e2e.sh [test files…] (default: all of tests/e2e).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export VELLUMARK_PROGRAM=${VELLUMARK_PROGRAM:-$root/build/test/vellumark-desktop}
cd "$root/tests/e2e"
[[ -d node_modules && node_modules/.package-lock.json -nt package-lock.json ]] || npm ci --no-audit --no-fund
# The rest runs offline: the program's start-up requests fail by name, as on a machine without
# a network, and a test reaches nothing but the servers it starts on loopback.
[[ -n ${VELLUMARK_OFFLINE:-} ]] || exec "$root/scripts/offline.sh" "$root/scripts/e2e.sh" "$@"

openbox=""
display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $openbox $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
openbox=$!


files=("$@")
((${#files[@]})) || files=(*.test.mjs)
dbus-run-session -- node --test --test-concurrency=1 "${files[@]}"
