#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the program and starts it in a demo folder of its own, so
# nothing of the user's own configuration, keyring or running copy is touched.
#   scripts/run.sh [--keep DIR] [--service URL] [program args…]
#     --service URL   against the service at URL (by default, the local certificate service)
#     --keep DIR      DIR is the demo folder and is kept: the settings, the remembered accounts
#                     and the local service's data carry over to the next run with the same DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: scripts/run.sh [--keep DIR] [--service URL] [program args…]"
service_url=""
keep=""
while (($#)); do
  case $1 in
    --service) [[ -n ${2:-} ]] || { echo "$usage" >&2; exit 2; }; service_url=$2; shift 2 ;;
    --keep) [[ -n ${2:-} ]] || { echo "$usage" >&2; exit 2; }; keep=$2; shift 2 ;;
    *) break ;;
  esac
done

if [[ -n $keep ]]; then
  mkdir -p -m 700 "$keep"
  demo=$(cd "$keep" && pwd)
else
  demo=$(mktemp -d "${TMPDIR:-/tmp}/vellumark-demo.XXXXXX")
fi
service_pid=""
program_pid=""
launcher_pid=""
cleanup() {
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null || true
  [[ -n $launcher_pid ]] && wait "$launcher_pid" 2>/dev/null || true
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  [[ -n $keep ]] || rm -rf "$demo"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# One demo at a time in a folder: a second would share the first one's service data. Taken before
# the build, which would otherwise relink the program the first one runs only to be refused.
exec 9>"$demo/run.lock"
flock -n 9 || { echo "another scripts/run.sh is using $demo" >&2; exit 1; }

"$root/scripts/deps.sh" 9>&-
"$root/scripts/build.sh" "$root/build/release" -DVELLUMARK_TESTS=OFF 9>&-

log="$demo/program.log"
data="$demo/service"
if [[ -z $service_url ]]; then
  if [[ ! -d $data ]]; then
    mkdir -m 700 "$data"
    # A random set-up key for this folder's service; it stays as long as the folder does.
    (umask 077 && head -c 18 /dev/urandom | base64 | tr '+/' '-_' >"$data/bootstrap-secret")
    node "$root/tests/service/seed.mjs" --data "$data" --demo
  fi
  node "$root/tests/service/server.mjs" --port 0 --data "$data" \
    --bootstrap-secret-file "$data/bootstrap-secret" --issue-delay-ms 1500 >"$data/log" 2>&1 9>&- &
  service_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's|^listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$data/log")
    [[ -n $port ]] && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n ${port:-} ]] || { cat "$data/log" >&2; echo "the local certificate service did not start" >&2; exit 1; }
  service_url="http://127.0.0.1:$port"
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
# The service's address (the local one gets a new port each run); kept settings stay otherwise.
node -e '
  const fs = require("fs");
  const [file, url] = process.argv.slice(1);
  let config = { closeAction: "ask" };
  try { config = JSON.parse(fs.readFileSync(file, "utf8")); } catch {}
  fs.writeFileSync(file, JSON.stringify({ ...config, apiBaseUrl: url }, null, 2));
' "$config/app-config.json" "$service_url"

# A private session bus keeps the demo out of the user's keyring. What the program, the bus and
# the services it starts say goes to the log, not between the lines below.
launcher=()
command -v dbus-run-session >/dev/null && launcher=(dbus-run-session --)
rm -f "$demo/program.pid"
"${launcher[@]}" sh -c 'echo $$ >"$0" && exec "$@"' "$demo/program.pid" \
  "$root/build/release/vellumark-desktop" "$@" >"$log" 2>&1 9>&- &
launcher_pid=$!
for _ in $(seq 50); do [[ -s $demo/program.pid ]] && break; sleep 0.1; done
program_pid=$(cat "$demo/program.pid" 2>/dev/null || true)
# The window up (or a minute gone, or the program ended): then the lines that matter.
for _ in $(seq 600); do
  kill -0 "$launcher_pid" 2>/dev/null || break
  [[ -n $program_pid ]] && xdotool search --onlyvisible --pid "$program_pid" >/dev/null 2>&1 && break
  sleep 0.1
done
# Ended before its window was up (no display, say): its own words and its code, and no key for a
# window that never came. Printed now, as the demo folder and the log with it may go at the end.
if ! kill -0 "$launcher_pid" 2>/dev/null; then
  status=0
  wait "$launcher_pid" || status=$?
  launcher_pid=""
  program_pid=""
  {
    echo
    echo "The program ended with exit code $status before its window was up. Its messages:"
    sed 's/^/    /' "$log"
    if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
      echo "There is no display here (DISPLAY and WAYLAND_DISPLAY are unset): start it from a desktop"
      echo "session, or over SSH with X forwarding (ssh -X)."
    fi
  } >&2
  exit "$status"
fi

echo
echo "Demo folder: $demo ($([[ -n $keep ]] && echo "kept; the next 'scripts/run.sh --keep $keep' carries on" || echo "removed when the program ends"))"
echo "The program's messages (and those of its D-Bus session): $log"
[[ -n $service_pid ]] && echo "Local certificate service: $service_url (its log: $data/log)"
if [[ -n $service_pid ]]; then
  if node -e 'fetch(process.argv[1] + "/api/auth/bootstrap-status").then((r) => r.json())
      .then((s) => process.exit(s.required ? 0 : 1), () => process.exit(1))' "$service_url"; then
    cat <<EOF

    Set-up key for "引导密钥" on the first screen:

        $(cat "$data/bootstrap-secret")

    (any e-mail; the password needs at least 8 characters)
EOF
  else
    echo
    echo "    The service already has its administrator: sign in (an account remembered with"
    echo "    \"自动登录\" signs in by itself)."
  fi
fi
echo
status=0
wait "$launcher_pid" || status=$?
launcher_pid=""
program_pid=""
exit "$status"
