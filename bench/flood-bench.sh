#!/usr/bin/env bash
# ktu-fleet's memory under a flood of status reports: on the test LAN, as
# root,
#
#   bash bench/flood-bench.sh
#
# the foreign host sends 20,000 reports a second, each from a MAC of its
# own drawn at random (tests/e2e/flooder.py), to the PC, while ktu-fleet
# load --parallel 2 uploads 63 blocks (the largest image has 64) to each
# of two receivers that answer each block 600 ms late: some 38 s of
# upload, under the flood from before the listening to the end. ktu-fleet's resident memory (VmRSS) is
# read at 8 s and 32 s after its start, and its peak (VmHWM) at 32 s. The
# bound: 16 MB at either time, and both targets ok. The exit status is 1
# when it does not hold.
#
# KTU_BENCH_BUILD=DIR takes ktu-fleet and q41sim from a build folder (that
# of the ci preset, say) in place of building the release preset.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $EUID -eq 0 ]] || { echo "flood-bench.sh: needs root, for the test LAN" >&2; exit 2; }
lan=tests/lan/lan.sh

if [[ -n ${KTU_BENCH_BUILD:-} ]]; then
  bin=$(cd "$KTU_BENCH_BUILD" && pwd)
else
  cmake --preset release >/dev/null
  cmake --build --preset release -j4 --target ktu-fleet q41sim >/dev/null
  bin=$PWD/build/release
fi
fleet=$bin/ktu-fleet
sim=$bin/tools/q41sim/q41sim

readonly rate=20000 blocks=63 delay_ms=600 bound_kb=$((16 * 1024))
readonly samples=(8 32)

work=$(mktemp -d)
prefix=
pids=()
# shellcheck disable=SC2317 # run by the EXIT trap, which shellcheck does not follow here
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  [[ -z "$prefix" ]] || bash "$lan" down "$prefix" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

prefix=$(bash "$lan" prefix)
bash "$lan" up "$prefix" 2 --foreign >/dev/null
macs=00-0a-b5-00-00-01,00-0a-b5-00-00-02
for n in 1 2; do
  bash "$lan" exec "$prefix" "rx$n" "$sim" --ip "$(bash "$lan" address "rx$n")" \
    --mac "00-0a-b5-00-00-0$n" --delay-ms "$delay_ms" --interval-ms 500 \
    --loaded-version "APP 4.0" >"$work/rx$n.log" &
  pids+=($!)
done
head -c $((blocks * 1024 - 100)) /dev/urandom >"$work/image.bin"

# The flood, until its standard input ends.
mkfifo "$work/flood-in"
bash "$lan" exec "$prefix" foreign python3 tests/e2e/flooder.py "$(bash "$lan" address pc)" \
  "$rate" <"$work/flood-in" >"$work/flood.out" &
pids+=($!)
exec 3>"$work/flood-in"
until grep -qs '^ready$' "$work/flood.out"; do sleep 0.05; done

echo "flood: $rate reports a second from random MACs, ktu-fleet load --parallel 2 of" \
  "$blocks blocks to each of 2 receivers answering after $delay_ms ms"
echo "  load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
started=$SECONDS
bash "$lan" exec "$prefix" pc "$fleet" load "$work/image.bin" --mac "$macs" --parallel 2 \
  --listen 2 --json >"$work/fleet.json" 2>"$work/fleet.err" &
fleet_pid=$!
pids+=("$fleet_pid")
status=0
for at in "${samples[@]}"; do
  while ((SECONDS - started < at)); do sleep 0.1; done
  if ! rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$fleet_pid/status" 2>/dev/null); then
    echo "  ktu-fleet ended before ${at} s" >&2
    status=1
    break
  fi
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$fleet_pid/status")
  verdict=holds
  ((rss <= bound_kb)) || { verdict=missed; status=1; }
  printf '  after %2d s: resident %6.1f MB (peak %6.1f MB), bound %d MB: %s\n' "$at" \
    "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$(awk -v k="$hwm" 'BEGIN { print k / 1024 }')" \
    $((bound_kb / 1024)) "$verdict"
done
fleet_status=0
wait "$fleet_pid" || fleet_status=$?
exec 3>&-
sleep 0.5
echo "  the flood: $(tail -n1 "$work/flood.out")"
if ((fleet_status != 0)) || ! grep -q '"type":"summary".*"ok":2,"failed":0' "$work/fleet.json"; then
  echo "  ktu-fleet ended with $fleet_status, not both targets ok:" >&2
  cat "$work/fleet.json" "$work/fleet.err" >&2
  status=1
else
  echo "  both targets ok; $(grep -o 'reports from more than.*' "$work/fleet.err" || echo 'nothing dropped')"
fi
echo "  load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
