#!/usr/bin/env bash
# Start-up benchmark: time from exec until the page has rendered App, and the PSS of the whole
# process tree (UI, web and network processes) 3 s later, for the program and for a bare
# WebKitGTK window loading the same page (the floor). The two run in pairs, the order flipped
# from one pair to the next, RUNS pairs for each renderer: both on the shared-memory renderer,
# both on DMA-BUF, then default use (nothing set: the program picks the shared-memory renderer by
# itself where there is no GPU render node, the bare window does not, so that row is no like for
# like). Prints, last, the median of the pairs' ratios with their range and the load.
#
# Usage: bench/startup.sh [runs]        (default 10)
# Environment: VELLUMARK_BUILD  the program's build directory (default build/release; built with
#                               scripts/build.sh when it holds no program yet)
#              BENCH_WARM_CACHE=1  keep each program's XDG_CACHE_HOME between its runs (a
#                                  second start: Mesa's shader cache is warm)
#              BENCH_VERBOSE=1  every process of every tree with its own PSS
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10}
BENCH_LOAD_START=$(cut -d' ' -f1 /proc/loadavg)
export BENCH_LOAD_START
build=${VELLUMARK_BUILD:-$root/build/release}
program=$build/vellumark-desktop
out=$root/bench/out
mkdir -p "$out"

command -v Xvfb >/dev/null && command -v openbox >/dev/null && command -v dbus-run-session >/dev/null ||
  "$root/scripts/deps.sh" --test

# The program embeds dist/ at build time and the floor reads it at run time: rebuilding the
# program first makes both show the same page.
if [[ -x $program ]]; then
  cmake --build "$build" --target vellumark-desktop >/dev/null
else
  "$root/scripts/build.sh" "$build" -DVELLUMARK_TESTS=OFF >/dev/null
fi
cc -O2 -Wall -Wextra -o "$out/bare_window" "$root/bench/bare_window.c" \
  $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
cc -O2 -Wall -Wextra -o "$out/render_probe" "$root/bench/render_probe.c" $(pkg-config --cflags --libs x11)

# A private display with a window manager, as on a desktop.
source "$root/scripts/display.sh"

# The runs share one private D-Bus session, as a desktop's programs do, with a home of its own.
# The bus daemons' own chatter is left out of the report.
with_private_bus "$root/bench/startup_runs.sh" "$runs" "$program" "$root/dist" "$out" \
  2> >(grep --line-buffered -v '^dbus-daemon' >&2) | grep --line-buffered -v '^SpiRegistry'
