#!/usr/bin/env bash
# Installs what is missing, builds ktu and q41sim, brings up a test LAN with one simulated receiver and
# runs ktu on this terminal in the LAN's PC namespace, in build/release/demo
# where a sample image demo.bin lies ready for `load`. The LAN is removed
# when ktu ends, however it ends. Needs root (network namespaces).
#
#   scripts/demo.sh [Q41SIM OPTION]...     e.g. scripts/demo.sh --mac-locked
#
# With --stack lwip among them the receiver runs on lwIP, an embedded IP
# stack, on a TAP device of its namespace; the default, the system's own
# stack, starts fastest.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $EUID -ne 0 ]]; then
  echo "demo.sh: needs root to make the test LAN's network namespaces" >&2
  exit 1
fi

bash scripts/install-deps.sh
build=build/release
cmake --preset release >/dev/null
cmake --build "$build" --target ktu q41sim

# A few kilobytes of made-up firmware: three blocks, the last one short, so
# that the receiver answers it with "download complete".
workdir=$PWD/$build/demo
mkdir -p "$workdir"
head -c 3000 /dev/urandom >"$workdir/demo.bin"

lan=$PWD/tests/lan/lan.sh
prefix=$("$lan" prefix)
log="${TMPDIR:-/tmp}/$prefix-q41sim.log"
sim_pid=

cleanup() {
  if [[ -n "$sim_pid" ]]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  "$lan" down "$prefix"
  echo "Test LAN $prefix removed; the receiver's log stays in $log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

lan_options=()
previous=
for option in "$@"; do
  if [[ $option == --stack=lwip || ($previous == --stack && $option == lwip) ]]; then
    lan_options=(--lwip)
  fi
  previous=$option
done

"$lan" up "$prefix" 1 "${lan_options[@]}"
receiver=$("$lan" address rx1)
"$lan" exec "$prefix" rx1 "$PWD/$build/tools/q41sim/q41sim" --ip "$receiver" "$@" >"$log" 2>&1 &
sim_pid=$!

cat <<EOF
Test LAN $prefix: this PC is $("$lan" address pc), a simulated Q41 is $receiver.
The receiver logs every datagram to $log (follow it with: tail -f $log).
ktu runs in $workdir, where demo.bin is a sample image.
Try: help, status, load demo.bin, erase, run, mac 00-0a-b5-00-00-02, ip 10.77.0.20, exit
EOF

ktu=$PWD/$build/ktu
cd "$workdir"
"$lan" exec "$prefix" pc "$ktu"
