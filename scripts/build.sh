#!/usr/bin/env bash
# Builds the page and the program. Usage: scripts/build.sh [build-dir] [extra cmake args…]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build/release}")  # taken from where it was called, before the cd
shift || true

"$root/scripts/node-version.sh"
cd "$root/web"
[[ -d node_modules && node_modules/.package-lock.json -nt package-lock.json ]] || npm ci --no-audit --no-fund
npm run build --silent

cmake -S "$root/shell" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
