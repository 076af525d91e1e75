#!/usr/bin/env bash
# The user's road, timed: with the local certificate service holding COUNT certificates and an
# account remembered for automatic sign-in, the time from exec until the certificate list is
# shown (its first row's badge painted), beside the time until App painted (the title bar, as
# bench/startup.sh) in the same run, both read from outside the process by bench/render_probe;
# and the time of one reload of the list, timed inside the page through WebDriver, which is why
# this uses the test build (its hooks only let WebDriver in). Xvfb, openbox, a private D-Bus
# session with a home of its own, one user whose caches are kept between runs. Prints, last, the
# median of the starts' ratios (list shown / App painted, from the same start) and the load.
#
# Usage: bench/road.sh [runs] [count]      (default 10 runs, 1000 certificates)
# Environment: VELLUMARK_BUILD  the test build's directory (default build/test; built when empty)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10}
count=${2:-1000}
BENCH_LOAD_START=$(cut -d' ' -f1 /proc/loadavg)
export BENCH_LOAD_START
build=${VELLUMARK_BUILD:-$root/build/test}
export VELLUMARK_PROGRAM=$build/vellumark-desktop

source "$root/bench/webdriver_build.sh"

out=$root/bench/out
mkdir -p "$out"
cc -O2 -Wall -Wextra -o "$out/render_probe" "$root/bench/render_probe.c" $(pkg-config --cflags --libs x11)

source "$root/scripts/display.sh"
with_private_bus node "$root/bench/road_runs.mjs" "$runs" "$count" "$out/render_probe" \
  2> >(grep --line-buffered -v -e '^dbus-daemon' -e '^SpiRegistry' >&2)
