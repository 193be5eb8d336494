#!/usr/bin/env bash
# Runs one test command in a private network namespace of its own, where
# 255.255.255.255 is routed to lo: a broadcast comes back to local sockets
# from 127.0.0.1 and nothing can reach a real interface. Never falls back to
# the host's network.
set -euo pipefail
if [[ "${1:-}" != "--inside" ]]; then
  # Tried first: once exec has run, a failure of unshare itself could not be
  # told from one of the test command.
  if ! unshare --net -- true; then
    echo "netns-run: cannot make a private network namespace (needs root or user namespaces)" >&2
    exit 1
  fi
  exec unshare --net -- "$0" --inside "$@"
fi
shift
ip link set lo up
ip route add 255.255.255.255/32 dev lo src 127.0.0.1
exec "$@"
