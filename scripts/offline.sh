#!/usr/bin/env bash
# Runs a command where no name resolves and nothing can leave the machine: in a network
# namespace of its own with only loopback up. That takes root (CI runs as root); anyone else
# runs the command on the machine's own network, with a line saying so.
# Usage: scripts/offline.sh command [args…]
set -euo pipefail
# Set once decided (1 inside the namespace, 0 without one), so nested calls just run.
if [[ -n ${VELLUMARK_OFFLINE:-} ]]; then exec "$@"; fi
# A container may deny namespaces even to root: then as for anyone else.
if [[ $(id -u) -eq 0 ]] && unshare --net true 2>/dev/null; then
  exec unshare --net -- env VELLUMARK_OFFLINE=1 bash -c 'ip link set lo up && exec "$@"' offline "$@"
fi
echo "note: no network namespace of its own (not root, or not allowed): tests run on this machine's network" \
  "and their failing name lookups may ask its resolver" >&2
VELLUMARK_OFFLINE=0 exec "$@"
