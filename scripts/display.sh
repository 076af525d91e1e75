# Sourced by the whole-program tests and the benchmarks: a private X display (Xvfb picks a free
# one itself and writes its number to fd 3) with openbox as window manager, as on a desktop.
# Sets DISPLAY; display_stop ends both, and is the EXIT trap unless the caller sets its own.
# with_private_bus runs a command in a D-Bus session of its own.
displayfile=$(mktemp)
# openbox keeps a log and its sessions under the home: one of its own, gone with the display.
displayhome=$(mktemp -d)
openbox=""
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
display_stop() {
  kill $openbox $xvfb 2>/dev/null || true
  wait $openbox $xvfb 2>/dev/null || true
  rm -rf "$displayfile" "$displayhome"
}
trap display_stop EXIT
for _ in $(seq 100); do [[ -s $displayfile ]] && break; sleep 0.1; done
[[ -s $displayfile ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$displayfile")"
HOME=$displayhome XDG_CONFIG_HOME=$displayhome/.config XDG_CACHE_HOME=$displayhome/.cache \
  XDG_DATA_HOME=$displayhome/.local/share openbox >/dev/null 2>&1 &
openbox=$!
# A bounded wait for the window manager to take the screen.
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# Runs "$@" in a private D-Bus session. The bus starts services (a keyring) in its own
# environment: a home of their own, removed afterwards, keeps them out of the caller's.
with_private_bus() {
  local bushome status=0
  bushome=$(mktemp -d)
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$bushome" dbus-run-session -- "$@" || status=$?
  rm -rf "$bushome"
  return $status
}
