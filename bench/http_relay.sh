#!/usr/bin/env bash
# Relays a 10 MB and a 100 MB body from a loopback server through `http_request` (until the
# caller holds the `HttpOutput`) and fetches the same addresses with `curl -o /dev/null`, the two
# in turn (relay first in one pair, curl first in the next); prints, last, the median of the
# pairs' ratios (relay / curl) with their range and the load (bench/pairs.mjs).
# bench/page_relay.sh follows such replies on into the real program's page.
# Usage: bench/http_relay.sh [build-dir] [pairs]      (default build/bench, 9 pairs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${2:-9}
BENCH_LOAD_START=$(cut -d' ' -f1 /proc/loadavg)
export BENCH_LOAD_START

# Straight to the loopback server, whatever proxies the machine has.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

# The library the benchmark links embeds the page: it is built first when there is none.
[[ -f $root/dist/index.html ]] || (cd "$root/web" && { [[ -d node_modules ]] || npm ci --no-audit --no-fund; } &&
  npm run build --silent)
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

curl_run() {
  # curl's own transfer time; /usr/bin/time adds the process's peak memory on the next line.
  local seconds peak
  read -r -d '' seconds peak < <(/usr/bin/time -f "%M" curl -s -o /dev/null -w '%{time_total}\n' "$1" 2>&1) || true
  awk -v r="$2" -v s="$seconds" -v p="$peak" \
    'BEGIN { printf "pair %d curl:  %.3f s, peak RSS of the process %.1f MiB\n", r, s, p / 1024 }'
  curl_seconds=$seconds
}
relay_run() {
  # One run a process, as with curl: memory a run freed would hide what the next one takes.
  local line
  line=$("$build/http_relay_bench" "$1" 1)
  echo "pair $2 relay: ${line#run 1: }"
  relay_seconds=$(sed -E 's/.* after ([0-9.]+) s,.*/\1/' <<<"$line")
  sed -E 's/.*peak \+[0-9.]+ MiB \(([0-9.]+)x body\).*/\1/' <<<"$line" >>"$work/memory-$mb"
}

log=$work/pairs
for mb in 10 100; do
  url="http://127.0.0.1:$port/body-${mb}MB.json"
  echo "== ${mb} MB body"
  for ((i = 0; i < runs; i++)); do
    if ((i % 2)); then
      curl_run "$url" $((i + 1))
      relay_run "$url" $((i + 1))
    else
      relay_run "$url" $((i + 1))
      curl_run "$url" $((i + 1))
    fi
    printf 'pair\treply in hand, relay / curl, %d MB\t%s\t%s\n' "$mb" "$relay_seconds" "$curl_seconds" >>"$log"
  done
done
echo
for mb in 10 100; do
  sort -n "$work/memory-$mb" | awk -v mb="$mb" '{ a[NR] = $1 }
    END { printf "relay peak memory above the start, %d MB: %s x body (median of %d)\n", mb, a[int((NR + 1) / 2)], NR }'
done
node "$root/bench/pairs.mjs" <"$log"
