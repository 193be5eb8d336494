#!/usr/bin/env bash
# Sets up, builds with warnings as errors, and runs every test and check:
# the format and shell script checks, unit tests in a private network
# namespace, end-to-end tests on a test LAN of network namespaces, against
# the Linux build and against the Windows cross build under Wine, the
# Windows unit tests under Wine, the Windows package, sanitizers, fuzzing,
# static analysis and valgrind. Needs root.
#
# A skipped test fails the run (a machine where no test LAN can be built
# skips every e2e test), unless KTU_ALLOW_SKIPS=1; the skips are listed
# with their reasons either way.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each step says how far into the run it starts, so that a slow one shows.
current_step=
step() {
  current_step=$*
  printf '\n== %s (at %d s)\n' "$*" "$SECONDS"
}

# The scripts/NAME.sh that run first (they are quick) and last.
early_checks=(format-check shellcheck)
checks=(sanitize thread-sanitize fuzz valgrind-session hardening reproducible)
for check in "${early_checks[@]}" analyze "${checks[@]}"; do
  [[ -f scripts/$check.sh ]] || { echo "test.sh: scripts/$check.sh is missing" >&2; exit 1; }
done

results=$PWD/build/test-results
rm -rf "$results" "$PWD/build/ci-sanitize/test-results.xml" "$PWD/build/ci-thread-sanitize/test-results.xml"
mkdir -p "$results"

# A failed run ends with what failed, for whoever reads only its last lines:
# the step, and each failed test with the file that now holds its output.
junit_files=("$results/ci.xml" "$results/windows-cross.xml" "$PWD/build/ci-sanitize/test-results.xml"
  "$PWD/build/ci-thread-sanitize/test-results.xml")
account_for_failure() {
  local status=$?
  ((status)) || return 0
  trap - EXIT
  stop_beside_tests
  printf '\n== test.sh failed (status %d) in the step: %s\n' "$status" "${current_step:-set-up}"
  python3 scripts/ctest-results.py failures "$results/failed" "${junit_files[@]}" || true
  exit "$status"
}
# Work that reads sources or compiles runs beside the main tests, which spend
# most of their time waiting on listen windows and time-outs; at the lowest
# priority, so that a test's timing keeps the CPU it needs.
beside_tests_pid=
stop_beside_tests() {
  [[ -n "$beside_tests_pid" ]] || return 0
  kill -- "-$beside_tests_pid" 2>/dev/null || true
  wait "$beside_tests_pid" 2>/dev/null || true
  beside_tests_pid=
}
trap account_for_failure EXIT
# A run stopped from outside ends that work too, by way of the exit trap.
trap 'exit 143' TERM
trap 'exit 130' INT
# One CTest run, its results kept as JUnit in $results/NAME.xml; fails on a
# failed test and, unless allowed, on a skipped one.
run_ctest() {
  local name=$1 status=0
  shift
  ctest "$@" --output-junit "$results/$name.xml" || status=$?
  python3 scripts/ctest-results.py check "$status" "$results/$name.xml"
}

# Most of an end-to-end test is waiting on listen windows and time-outs, not
# work: twice as many at once as there are cores keeps the cores busy. The
# sanitizers' run takes the same number.
test_jobs=${KTU_TEST_JOBS:-$(($(nproc) * 2))}
((test_jobs <= 12)) || test_jobs=12
export KTU_TEST_JOBS=$test_jobs

step "dependencies"
bash scripts/install-deps.sh
step "the programs the scripts call, each installed by install-deps.sh"
python3 scripts/command-check.py

for check in "${early_checks[@]}"; do
  step "$check"
  bash "scripts/$check.sh"
done

# First, as the e2e-windows tests of the next step run its ktu.exe.
step "Windows cross build"
cmake --preset windows-cross >/dev/null
cmake --build --preset windows-cross

step "build and test (the e2e-windows tests run ktu.exe and the installer under Wine)"
cmake --preset ci >/dev/null
cmake --build --preset ci
# Static analysis, then the sanitizers' builds, which the sanitize and
# thread-sanitize steps below then find made; in a process group of its
# own, which a failed run ends.
set -m
(
  status=0
  nice -n 19 bash scripts/analyze.sh >"$results/analyze.log" 2>&1 || status=$?
  echo "$status" >"$results/analyze.status"
  if [[ "${CI:-}" == true ]]; then sanitize_preset=ci-sanitize; else sanitize_preset=sanitize; fi
  { cmake --preset "$sanitize_preset" >/dev/null && nice -n 19 cmake --build --preset "$sanitize_preset"; } \
    >"$results/sanitize-build.log" 2>&1 || true
  { cmake --preset ci-thread-sanitize >/dev/null && nice -n 19 cmake --build --preset ci-thread-sanitize; } \
    >"$results/thread-sanitize-build.log" 2>&1 || true
) &
beside_tests_pid=$!
set +m
run_ctest ci --preset ci -j"$test_jobs"
wait "$beside_tests_pid" || true
beside_tests_pid=

step "analyze (run beside the tests)"
cat "$results/analyze.log"
[[ "$(cat "$results/analyze.status")" == 0 ]] || { echo "test.sh: the static analysis failed" >&2; exit 1; }

step "Windows unit tests under Wine"
run_ctest windows-cross --preset windows-cross

# The reproducible builds' first Windows build is the one made above.
export KTU_REPRODUCIBLE_TREE_WINDOWS=1
for check in "${checks[@]}"; do
  step "$check"
  bash "scripts/$check.sh"
done

# The test count, last, for whoever reads only the closing line.
step "all passed"
python3 scripts/ctest-results.py summary "$results/ci.xml" "$results/windows-cross.xml"
