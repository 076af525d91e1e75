# Sourced by the benchmarks: a private X display with openbox as window manager, as on a desktop,
# both ended when the script exits. Sets DISPLAY.
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
openbox=""
trap 'kill $openbox $xvfb 2>/dev/null || true; rm -f "$displayfile"' EXIT
for _ in $(seq 100); do [[ -s $displayfile ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$displayfile")"
openbox >/dev/null 2>&1 &
openbox=$!
sleep 0.5
