#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the program and starts it in a throwaway configuration
# folder, so nothing of the user's own configuration, keyring or running copy is touched.
#   scripts/run.sh [program args…]                 against the local certificate service
#   scripts/run.sh --service URL [program args…]   against the service at URL
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
service_url=""
if [[ "${1:-}" == "--service" ]]; then
  [[ -n "${2:-}" ]] || { echo "usage: scripts/run.sh [--service URL] [program args…]" >&2; exit 2; }
  service_url=$2
  shift 2
fi

"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build/release" -DVELLUMARK_TESTS=OFF

demo=$(mktemp -d "${TMPDIR:-/tmp}/vellumark-demo.XXXXXX")
service_pid=""
cleanup() {
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$demo"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [[ -z $service_url ]]; then
  data="$demo/service"
  mkdir -m 700 "$data"
  # A fresh random set-up key each run; it lives only as long as this demo.
  (umask 077 && head -c 18 /dev/urandom | base64 | tr '+/' '-_' >"$data/bootstrap-secret")
  node "$root/tests/service/seed.mjs" --data "$data" --demo
  node "$root/tests/service/server.mjs" --port 0 --data "$data" \
    --bootstrap-secret-file "$data/bootstrap-secret" --issue-delay-ms 1500 >"$data/log" 2>&1 &
  service_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's|^listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$data/log")
    [[ -n $port ]] && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n ${port:-} ]] || { cat "$data/log" >&2; echo "the local certificate service did not start" >&2; exit 1; }
  service_url="http://127.0.0.1:$port"
  cat <<EOF
Local certificate service: $service_url (data and log in $data)
Set-up key for "引导密钥" on the first screen: $(cat "$data/bootstrap-secret")
The password of the first administrator needs at least 8 characters.
EOF
fi

real_runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
export HOME="$demo/home" XDG_CONFIG_HOME="$demo/home/.config" XDG_DATA_HOME="$demo/home/.local/share"
export XDG_CACHE_HOME="$demo/home/.cache" XDG_RUNTIME_DIR="$demo/run"
mkdir -p -m 700 "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
# The desktop's display sockets still live in the real runtime folder.
if [[ -n "${WAYLAND_DISPLAY:-}" && "${WAYLAND_DISPLAY:0:1}" != / ]]; then
  export WAYLAND_DISPLAY="$real_runtime/$WAYLAND_DISPLAY"
fi
config="$XDG_CONFIG_HOME/com.vellumark.desktop"
mkdir -p "$config"
node -e 'process.stdout.write(JSON.stringify({ apiBaseUrl: process.argv[1], closeAction: "ask" }, null, 2))' \
  "$service_url" >"$config/app-config.json"

# A private session bus keeps the demo out of the user's keyring.
launcher=()
command -v dbus-run-session >/dev/null && launcher=(dbus-run-session --)
"${launcher[@]}" "$root/build/release/vellumark-desktop" "$@"
