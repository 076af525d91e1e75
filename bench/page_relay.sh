#!/usr/bin/env bash
# Large replies through the real program, timed in its page beside the page's own fetch() of the
# same address, the two in turn (the order flipped from one pair to the next): peak memory for a
# 100 MB reply, summed over the program's process tree (its own process and WebKit's web and
# network processes, where the page's own fetch keeps its body), http_request + JSON.parse of a
# 10 MB certificate list, and how long a trivial command waits while a 10 MB reply is delivered.
# Prints, last, the median of the pairs' ratios with their range and the load.
# Uses the test build (its hooks let WebDriver in). Xvfb, openbox, a private D-Bus session.
#
# Usage: bench/page_relay.sh [pairs]      (default 5)
# Environment: VELLUMARK_BUILD  the test build's directory (default build/test; built when empty)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
BENCH_LOAD_START=$(cut -d' ' -f1 /proc/loadavg)
export BENCH_LOAD_START
build=${VELLUMARK_BUILD:-$root/build/test}
export VELLUMARK_PROGRAM=$build/vellumark-desktop

# Straight to the loopback server, whatever proxies the machine has.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

source "$root/bench/webdriver_build.sh"

source "$root/scripts/display.sh"
with_private_bus node "$root/bench/page_relay_runs.mjs" "$runs" \
  2> >(grep --line-buffered -v -e '^dbus-daemon' -e '^SpiRegistry' >&2)
