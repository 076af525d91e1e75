#!/usr/bin/env bash
# Builds the accounts benchmark (release build) and runs it in scratch folders on the disk of the
# build directory (not a tmpfs), with no session bus, so passwords are sealed under a key file.
# Usage: bench/accounts.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
"$root/scripts/build.sh" "$build" -DVELLUMARK_TESTS=OFF >/dev/null
cmake --build "$build" --target accounts_bench >/dev/null
scratch=$(mktemp -d "$root/build/accounts-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" "$build/accounts_bench" "${1:-200}"
