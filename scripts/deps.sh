#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need (only what is missing).
set -euo pipefail

# xdotool: scripts/run.sh waits for the demo's window with it.
packages=(
  build-essential cmake ninja-build pkg-config clang
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libbrotli-dev libsecret-1-dev
  libsodium-dev libdbusmenu-glib-dev libidn2-dev nlohmann-json3-dev libgtest-dev libgmock-dev
  fonts-droid-fallback xdotool
)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(webkit2gtk-driver xvfb openbox dbus-x11 wmctrl x11-utils gnome-keyring
             python3 curl ca-certificates brotli libclang-rt-14-dev chromium openssl iproute2 x11-apps netpbm
             xfce4-panel xfconf trayer libglib2.0-bin desktop-file-utils)
fi

missing=()
# The machine may bring its own Node.js; take Debian's only where there is none.
command -v npm >/dev/null || packages+=(nodejs npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# Checked here too so that the set-up itself says when the page cannot be built with this node.
"$(dirname "$0")/node-version.sh"
