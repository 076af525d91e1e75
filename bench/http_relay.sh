#!/usr/bin/env bash
# Relays a 10 MB and a 100 MB body from a loopback server through `http_request` (until the
# caller holds the `HttpOutput`) and fetches the same addresses with `curl -o /dev/null`.
# bench/page_relay.sh follows such replies on into the real program's page.
# Usage: bench/http_relay.sh [build-dir] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${2:-3}

# Straight to the loopback server, whatever proxies the machine has.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

[[ -f $build/build.ninja ]] ||
  cmake -S "$root/shell" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLUMARK_TESTS=OFF >/dev/null
cmake --build "$build" --target http_relay_bench >/dev/null

work=$(mktemp -d)
server=""
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# JSON text much like the service's replies: quotes to escape, some non-ASCII text.
python3 - "$work" <<'EOF'
import sys
record = '{"id":1234,"domain":"证书.example.com","issuer":"Let\'s Encrypt","note":"line one\\nline two"},\n'
for mb in (10, 100):
    size = mb * 1000 * 1000
    text = (record * (size // len(record.encode()) + 1)).encode()[:size]
    while True:  # cut on a character boundary
        try:
            text.decode()
            break
        except UnicodeDecodeError:
            text = text[:-1]
    open(f"{sys.argv[1]}/body-{mb}MB.json", "wb").write(text)
EOF

python3 -c '
import http.server, sys
class Files(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=sys.argv[1], **kwargs)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Files)
print(server.server_address[1], flush=True)
server.serve_forever()
' "$work" >"$work/port" &
server=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
port=$(cat "$work/port")

for mb in 10 100; do
  url="http://127.0.0.1:$port/body-${mb}MB.json"
  echo "== ${mb} MB body"
  for run in $(seq "$runs"); do
    # curl's own transfer time; /usr/bin/time adds the process's peak memory on the next line.
    read -r -d '' seconds peak < <(/usr/bin/time -f "%M" curl -s -o /dev/null -w '%{time_total}\n' "$url" 2>&1) || true
    awk -v r="$run" -v s="$seconds" -v p="$peak" \
      'BEGIN { printf "curl run %d: %.3f s, peak RSS of the process %.1f MiB\n", r, s, p / 1024 }'
  done
  # One run a process, as with curl: memory a run freed would hide what the next one takes.
  for run in $(seq "$runs"); do
    "$build/http_relay_bench" "$url" 1 | sed "s/^run 1/relay run $run/"
  done
done
