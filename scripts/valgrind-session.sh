#!/usr/bin/env bash
# One whole ktu session under valgrind's memcheck, against q41sim on a test
# LAN of network namespaces: start-up, load of a small image, erase, mac,
# ip, exit. Fails on any memory error, on a definite or indirect leak, and
# on a session that did not go as it should. Needs root. The LAN and the
# simulator are removed again also when something fails. Where no test LAN
# can be built it fails, unless KTU_ALLOW_SKIPS=1.
#
#   KTU_VALGRIND_BUILD_DIR=DIR   use ktu and q41sim from DIR instead of
#                                building the debug preset
set -euo pipefail
cd "$(dirname "$0")/.."

lan=tests/lan/lan.sh
[[ -x "$lan" ]] || { echo "valgrind-session.sh: no $lan" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind-session.sh: valgrind is not installed" >&2; exit 2; }

if [[ -n "${KTU_VALGRIND_BUILD_DIR:-}" ]]; then
  build=$KTU_VALGRIND_BUILD_DIR
else
  cmake --preset debug >/dev/null
  cmake --build --preset debug --target ktu q41sim
  build=build/debug
fi
ktu=$PWD/$build/ktu
q41sim=$PWD/$build/tools/q41sim/q41sim
[[ -x "$ktu" && -x "$q41sim" ]] || { echo "valgrind-session.sh: no ktu or q41sim in $build" >&2; exit 2; }

prefix="ktu-vg-$$-$RANDOM"
scratch=$(mktemp -d)
sim_pid=
cleanup() {
  if [[ -n "$sim_pid" ]]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  "$lan" down "$prefix" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! "$lan" up "$prefix" 1; then
  # As a skipped test would, this fails unless skips are allowed.
  if [[ "${KTU_ALLOW_SKIPS:-}" == 1 ]]; then
    echo "valgrind-session.sh: skipped, as KTU_ALLOW_SKIPS=1 allows: cannot build the test LAN"
    exit 0
  fi
  echo "valgrind-session.sh: cannot build the test LAN (KTU_ALLOW_SKIPS=1 lets that pass)" >&2
  exit 1
fi

# An odd size, so that the last block is a short one.
head -c 3001 /dev/urandom >"$scratch/image.bin"
new_address=10.77.0.20
cat >"$scratch/session.txt" <<SESSION
load $scratch/image.bin
erase
mac 00-0a-b5-00-00-02
ip $new_address
exit
SESSION

"$lan" exec "$prefix" rx1 "$q41sim" --interval-ms 200 >"$scratch/q41sim.log" 2>&1 &
sim_pid=$!

status=0
timeout --kill-after=10 240 \
  "$lan" exec "$prefix" pc valgrind --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
  --track-origins=yes --log-file="$scratch/valgrind.log" \
  "$ktu" <"$scratch/session.txt" >"$scratch/ktu.out" 2>&1 || status=$?

echo "-- ktu's output"
cat "$scratch/ktu.out"
echo
echo "-- valgrind"
cat "$scratch/valgrind.log"

# The session must have done what it was asked, or a clean valgrind run
# proves little.
problems=()
for expected in "Download complete." "Application Code Erased." "Receiver IP:  $new_address"; do
  grep -qF "$expected" "$scratch/ktu.out" || problems+=("no '$expected'")
done
for unexpected in "Invalid" "Receive Socket Error" "Message reply not received" \
    "Failed to change IP address" "status not received" "timeout error"; do
  if grep -qF "$unexpected" "$scratch/ktu.out"; then
    problems+=("'$unexpected' in the output")
  fi
done
case $status in
  0) ;;
  99) problems+=("valgrind found errors") ;;
  124 | 137) problems+=("the session did not end in time") ;;
  *) problems+=("ktu ended with status $status") ;;
esac

if ((${#problems[@]})); then
  echo "-- q41sim's log (last lines)"
  tail -n 40 "$scratch/q41sim.log"
  printf 'valgrind-session.sh: %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "valgrind-session.sh: session clean under memcheck"
