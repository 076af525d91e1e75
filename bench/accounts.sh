#!/usr/bin/env bash
# Builds the accounts benchmark (release build) and runs it in scratch folders on the disk of the
# build directory (not a tmpfs). By default with no session bus, so passwords are sealed under a
# key file; with BENCH_KEYRING=1 on a session bus of its own with an unlocked gnome-keyring, so
# the key comes from the Secret Service. Every row runs once a round, the order reversed from one
# round to the next; prints, last, the median of the rounds' ratios of some rows with their range
# and the load.
# Usage: [BENCH_KEYRING=1] bench/accounts.sh [RUNS]      (default 200 rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BENCH_LOAD_START=$(cut -d' ' -f1 /proc/loadavg)
export BENCH_LOAD_START
build="$root/build/release"
"$root/scripts/build.sh" "$build" -DVELLUMARK_TESTS=OFF >/dev/null
cmake --build "$build" --target accounts_bench >/dev/null
scratch=$(mktemp -d "$root/build/accounts-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
log=$scratch/log
if [[ -z ${BENCH_KEYRING:-} ]]; then
  DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" "$build/accounts_bench" "${1:-200}" >"$log"
else
  # The keyring keeps its files in the scratch folder; the bus ends with the benchmark.
  HOME="$scratch" dbus-run-session -- bash -c '
    printf login | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
      sleep 0.1
    done
    "$@"
    status=$?
    kill $!
    exit $status' bench "$build/accounts_bench" "${1:-200}" >"$log"
fi
grep -v '^pair' "$log"
node "$root/bench/pairs.mjs" <"$log"
