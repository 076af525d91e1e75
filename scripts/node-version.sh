#!/usr/bin/env bash
# Stops with what to do when the node on PATH is too old for the page's build (its Vite needs
# 20.19 or later in the 20 line, or 22.12 or later), before a build fails deep inside it.
set -euo pipefail
version=$(node -p 'process.versions.node' 2>/dev/null) || version=""
IFS=. read -r major minor _ <<<"${version:-0.0.0}"
if ((major == 20 && minor >= 19 || major == 22 && minor >= 12 || major > 22)); then
  exit 0
fi
if [[ -n $version ]]; then
  found="the node on PATH ($(command -v node)) is $version"
else
  found="there is no node on PATH"
fi
cat >&2 <<TEXT
The page's build needs Node.js 20.19 or later (in the 20 line), or 22.12 or later; $found.
Debian 12's own nodejs (18) is too old. Unpack an official Node.js 22 (or 20.19 or later)
release build, put its bin folder first on PATH (export PATH=/path/to/node/bin:\$PATH), and run
this again.
TEXT
exit 1
