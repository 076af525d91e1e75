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

# Xvfb picks a free display itself and writes its number to fd 3.
displayfile=$(mktemp)
openbox=""
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
# The session bus starts services (a keyring) in its own environment: a home of their own keeps
# them out of the runner's.
bushome=$(mktemp -d)
trap 'kill $openbox $xvfb 2>/dev/null || true; rm -rf "$displayfile" "$bushome"' EXIT
for _ in $(seq 100); do [[ -s $displayfile ]] && break; sleep 0.1; done
[[ -s $displayfile ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$displayfile")"
openbox >/dev/null 2>&1 &
openbox=$!
# A bounded wait for the window manager to take the screen.
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

files=("$@")
((${#files[@]})) || files=(*.test.mjs)
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$bushome" \
  dbus-run-session -- node --test --test-concurrency=1 "${files[@]}"
