# Sourced by the whole-program tests and the benchmarks: a private X display (Xvfb picks a free
# one itself and writes its number to fd 3) with openbox as window manager, as on a desktop.
# Sets DISPLAY; display_stop ends both, and is the EXIT trap unless the caller sets its own.
displayfile=$(mktemp)
openbox=""
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
display_stop() {
  kill $openbox $xvfb 2>/dev/null || true
  rm -f "$displayfile"
}
trap display_stop EXIT
for _ in $(seq 100); do [[ -s $displayfile ]] && break; sleep 0.1; done
[[ -s $displayfile ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$displayfile")"
openbox >/dev/null 2>&1 &
openbox=$!
# A bounded wait for the window manager to take the screen.
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
