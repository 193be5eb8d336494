#!/usr/bin/env bash
# "Download complete." and ok said of images not sent, before and after, on
# the test LAN, as root (bench/in_step_bench.py tells what is counted):
#
#   bash bench/in-step-bench.sh [BEFORE]
#
# BEFORE: a commit to measure too, built in a folder of its own; the
# simulator is this tree's for both. KTU_BENCH_RUNS (200) and
# KTU_BENCH_TARGETS (30) set the sizes; KTU_BENCH_KEEP a folder for the wire
# logs of the wrong runs.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $EUID -eq 0 ]] || { echo "in-step-bench.sh: needs root, for the test LAN" >&2; exit 2; }
before=${1:-}
cmake --preset ci >/dev/null
cmake --build --preset ci -j4 --target ktu ktu-fleet q41sim >/dev/null
sim=$PWD/build/ci/tools/q41sim/q41sim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {
  local label=$1 bin=$2
  KTU_BENCH_LABEL=$label PYTHONPATH=$PWD/bench python3 tests/e2e/run.py --ktu "$bin/ktu" \
    --fleet "$bin/ktu-fleet" --q41sim "$sim" in_step_bench 2>&1 | grep '^\[' || true
}

if [[ -n "$before" ]]; then
  git archive "$before" | tar -x -C "$work"
  (cd "$work" && cmake --preset ci >/dev/null &&
    cmake --build --preset ci -j4 --target ktu ktu-fleet >/dev/null)
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  measure "before $(git rev-parse --short "$before")" "$work/build/ci"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
measure "after $(git rev-parse --short HEAD)" "$PWD/build/ci"
