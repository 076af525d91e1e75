#!/usr/bin/env bash
# Builds the program and installs it where the desktop finds it: the executable, its desktop
# entry and its hicolor icons. Usage: scripts/install.sh [prefix] (default: ~/.local; as root,
# /usr/local).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
default_prefix="$HOME/.local"
[[ $(id -u) -eq 0 ]] && default_prefix=/usr/local
prefix=$(realpath -m "${1:-$default_prefix}")

"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build/release" -DVELLUMARK_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --install "$root/build/release"

# Menus and docks notice new entries and icons sooner with fresh caches; both tools are optional.
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$prefix/share/applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null && [[ -f "$prefix/share/icons/hicolor/index.theme" ]]; then
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
fi
echo "installed into $prefix: bin/vellumark-desktop, share/applications/vellumark-desktop.desktop, share/icons/hicolor/*/apps/vellumark-desktop.png"
