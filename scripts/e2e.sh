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

source "$root/scripts/display.sh"
# Whatever the tests make in the temporary folder lands in this run's own, removed at the end
# also where a test could not clean up after itself.
runtmp=$(mktemp -d "${TMPDIR:-/tmp}/vellumark-e2e-run.XXXXXX")
trap 'display_stop; rm -rf "$runtmp" || { sleep 1; rm -rf "$runtmp"; }' EXIT
export TMPDIR=$runtmp

files=("$@")
((${#files[@]})) || files=(*.test.mjs)
# A test, or a file of them, that hangs fails after 10 minutes (the longest file takes under two
# here) rather than holding the run.
with_private_bus node --test --test-concurrency=1 --test-timeout=600000 "${files[@]}"
