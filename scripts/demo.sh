#!/usr/bin/env bash
# Installs what is missing, builds ktu and q41sim, brings up a test LAN with one simulated receiver and
# runs ktu on this terminal in the LAN's PC namespace, in build/release/demo
# where a sample image demo.bin lies ready for `load`. The LAN is removed
# when ktu ends, however it ends. Needs root (network namespaces).
#
#   scripts/demo.sh [Q41SIM OPTION]...          e.g. scripts/demo.sh --mac-locked
#   scripts/demo.sh --fleet [Q41SIM OPTION]...  three receivers, and a shell for ktu-fleet
#
# With --stack lwip among them the receiver runs on lwIP, an embedded IP
# stack, on a TAP device of its namespace; the default, the system's own
# stack, starts fastest.
#
# --fleet, given first, starts three receivers in place of one: rxN has the
# MAC 00-0a-b5-00-00-0N and the address 10.77.0.(9+N), and reports
# "APP 3.3.0" after an upload. In place of ktu it runs a shell in the PC's
# namespace, with ktu-fleet and ktu on its PATH; the LAN is removed when
# that shell ends. The options after --fleet go to every receiver.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $EUID -ne 0 ]]; then
  echo "demo.sh: needs root to make the test LAN's network namespaces" >&2
  exit 1
fi

fleet=0
if [[ ${1:-} == --fleet ]]; then
  fleet=1
  shift
fi

bash scripts/install-deps.sh
build=build/release
cmake --preset release >/dev/null
if ((fleet)); then
  cmake --build "$build" --target ktu ktu-fleet q41sim
else
  cmake --build "$build" --target ktu q41sim
fi

# A few kilobytes of made-up firmware: three blocks, the last one short, so
# that the receiver answers it with "download complete".
workdir=$PWD/$build/demo
mkdir -p "$workdir"
head -c 3000 /dev/urandom >"$workdir/demo.bin"

lan=$PWD/tests/lan/lan.sh
sim=$PWD/$build/tools/q41sim/q41sim
prefix=$("$lan" prefix)
logs="${TMPDIR:-/tmp}/$prefix"
log="$logs-q41sim.log"
sim_pids=()

cleanup() {
  local pid
  for pid in "${sim_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  "$lan" down "$prefix"
  if ((fleet)); then
    echo "Test LAN $prefix removed; the receivers' logs stay in $logs-rx1.log to $logs-rx3.log"
  else
    echo "Test LAN $prefix removed; the receiver's log stays in $log"
  fi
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

if ((fleet)); then
  "$lan" up "$prefix" 3 "${lan_options[@]}"
  for n in 1 2 3; do
    "$lan" exec "$prefix" "rx$n" "$sim" --mac "00-0a-b5-00-00-0$n" --ip "$("$lan" address "rx$n")" \
      --loaded-version "APP 3.3.0" "$@" >"$logs-rx$n.log" 2>&1 &
    sim_pids+=($!)
  done
  cat <<EOF
Test LAN $prefix: this PC is $("$lan" address pc); three simulated Q41s are
00-0a-b5-00-00-01 at $("$lan" address rx1), 00-0a-b5-00-00-02 at $("$lan" address rx2) and 00-0a-b5-00-00-03 at $("$lan" address rx3).
Each logs every datagram to $logs-rxN.log (N = 1, 2, 3).
This shell runs in the PC's namespace, in $workdir, where demo.bin is a
sample image; ktu-fleet and ktu are on its PATH. Leave it with exit.
Try: ktu-fleet list --listen 3
     ktu-fleet load demo.bin --mac 00-0a-b5-00-00-01,00-0a-b5-00-00-02 --expect-version "APP 3.3.0" --json
EOF
  path=$PWD/$build:$PATH
  cd "$workdir"
  "$lan" exec "$prefix" pc env PATH="$path" PS1='test-lan \W\$ ' bash --norc -i
  exit
fi

"$lan" up "$prefix" 1 "${lan_options[@]}"
receiver=$("$lan" address rx1)
"$lan" exec "$prefix" rx1 "$sim" --ip "$receiver" "$@" >"$log" 2>&1 &
sim_pids+=($!)

cat <<EOF
Test LAN $prefix: this PC is $("$lan" address pc), a simulated Q41 is $receiver.
The receiver logs every datagram to $log (follow it with: tail -f $log).
ktu runs in $workdir, where demo.bin is a sample image.
Try: help, status, load demo.bin, erase, run, mac 00-0a-b5-00-00-02, ip 10.77.0.20, exit
EOF

ktu=$PWD/$build/ktu
cd "$workdir"
"$lan" exec "$prefix" pc "$ktu"
