#!/usr/bin/env bash
# The measuring half of bench/startup.sh, run inside its display and D-Bus session.
# Usage: startup_runs.sh RUNS PROGRAM DIST OUT
set -euo pipefail
runs=$1 program=$2 dist=$3 out=$4
verbose=()
[[ ${BENCH_VERBOSE:-0} == 1 ]] && verbose=(-v)

# One run of one command with its own HOME and XDG folders; prints "ms pss_kb", or nothing.
# The cache folder is fresh too, unless BENCH_WARM_CACHE=1 names one in $cache that the runs of
# one program share (Mesa's shader cache lives there: a first start compiles every shader).
measure() {
  local dir line
  dir=$(mktemp -d)
  mkdir -p "$dir/home" "$dir/data" "$dir/cache" "$dir/run" "$dir/config/com.vellumark.desktop"
  local cache_dir=$dir/cache
  [[ ${BENCH_WARM_CACHE:-0} == 1 ]] && cache_dir=$cache
  chmod 700 "$dir/run"
  # The page asks its service for the session at start-up: an address on loopback where nothing
  # listens keeps that off the network and equally quick every run.
  printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "closeAction": null\n}' \
    >"$dir/config/com.vellumark.desktop/app-config.json"
  # The title bar's colour at a point clear of its text and buttons: only App paints it.
  line=$(HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data \
    XDG_CACHE_HOME=$cache_dir XDG_RUNTIME_DIR=$dir/run \
    "$out/render_probe" "${verbose[@]}" -x 400 -y 19 -c 1a1d27 -s 3000 -- "$@") || true
  rm -rf "$dir"
  sed -nE 's/^ms=([0-9.]+) pss_kb=([0-9]+).*/\1 \2/p' <<<"$line"
}

run_one() {
  cache=$out/cache-$1
  mkdir -p "$cache"
  case $1 in
    program) measure "$program" ;;
    floor) measure "$out/bare_window" "$dist" ;;
  esac
}

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'; }

# Like for like first: both on the shared-memory renderer, then both on DMA-BUF (WebKit takes
# "0" as "not disabled", and the program leaves a setting the user made alone). Last, default
# use, nothing set: the program picks the shared-memory renderer by itself where there is no GPU
# render node, the bare window stays on WebKit's default.
variants=(shm dmabuf default)
declare -A described=(
  [shm]="both on the shared-memory renderer (WEBKIT_DISABLE_DMABUF_RENDERER=1)"
  [dmabuf]="both on DMA-BUF (WEBKIT_DISABLE_DMABUF_RENDERER=0)"
  [default]="default use, nothing set: the program on the shared-memory renderer, which it picks without a GPU render node; the floor on DMA-BUF"
)
compgen -G "/dev/dri/renderD*" >/dev/null &&
  described[default]="default use, nothing set: both on DMA-BUF (a GPU render node is present)"
pairs=$out/pairs.log
: >"$pairs"
for variant in "${variants[@]}"; do
  case $variant in
    shm) export WEBKIT_DISABLE_DMABUF_RENDERER=1 ;;
    dmabuf) export WEBKIT_DISABLE_DMABUF_RENDERER=0 ;;
    default) unset WEBKIT_DISABLE_DMABUF_RENDERER ;;
  esac
  # A first run of each warms the file cache and the accessibility bus (and with
  # BENCH_WARM_CACHE=1 the shader cache); it is not counted.
  rm -rf "$out/cache-program" "$out/cache-floor"
  run_one program >/dev/null
  run_one floor >/dev/null
  : >"$out/$variant-program.txt"
  : >"$out/$variant-floor.txt"
  for ((i = 0; i < runs; i++)); do
    order=(program floor)
    ((i % 2)) && order=(floor program)
    declare -A r=()
    for who in "${order[@]}"; do
      r[$who]=$(run_one "$who")
      if [[ -z ${r[$who]} ]]; then
        echo "  $variant run $((i + 1)) $who: failed, not counted" >&2
        continue
      fi
      echo "${r[$who]}" >>"$out/$variant-$who.txt"
      printf '  %-8s run %2d %-7s %7.1f ms %7.1f MB\n' "$variant" $((i + 1)) "$who" "${r[$who]% *}" \
        "$(awk -v k="${r[$who]#* }" 'BEGIN {print k / 1024}')" >&2
    done
    # A pair counts only when both of its runs did.
    if [[ -n ${r[program]:-} && -n ${r[floor]:-} ]]; then
      printf 'pair\t%s, time in ms, program / floor\t%s\t%s\n' "$variant" "${r[program]% *}" "${r[floor]% *}" >>"$pairs"
      printf 'pair\t%s, tree PSS in kB, program / floor\t%s\t%s\n' "$variant" "${r[program]#* }" "${r[floor]#* }" >>"$pairs"
    fi
  done
done
rm -rf "$out/cache-program" "$out/cache-floor"

echo
printf '%-8s %-8s %10s %10s\n' variant "" "time ms" "PSS MB"
declare -A t m
for variant in "${variants[@]}"; do
  for who in program floor; do
    t[$who]=$(cut -d' ' -f1 "$out/$variant-$who.txt" | median)
    m[$who]=$(cut -d' ' -f2 "$out/$variant-$who.txt" | median)
    printf '%-8s %-8s %10.1f %10.1f\n' "$variant" "$who" "${t[$who]}" \
      "$(awk -v k="${m[$who]}" 'BEGIN {print k / 1024}')"
  done
done
cache="fresh cache folder each run"
[[ ${BENCH_WARM_CACHE:-0} == 1 ]] && cache="cache folder kept between runs"
echo "(medians of $runs runs each, $cache; exec to App rendered, tree PSS 3 s later;"
echo " per-run figures in bench/out/<variant>-<program|floor>.txt)"
for variant in "${variants[@]}"; do echo "$variant: ${described[$variant]}"; done
node "$(dirname "$0")/pairs.mjs" <"$pairs"
