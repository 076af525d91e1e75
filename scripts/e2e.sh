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
# The session bus starts services (a keyring) in its own environment: a home of their own keeps
# them out of the runner's.
bushome=$(mktemp -d)
trap 'display_stop; rm -rf "$bushome"' EXIT

files=("$@")
((${#files[@]})) || files=(*.test.mjs)
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$bushome" \
  dbus-run-session -- node --test --test-concurrency=1 "${files[@]}"
