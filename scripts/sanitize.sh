#!/usr/bin/env bash
# Builds the tool, the simulator and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the CTest suite, unit and end-to-end
# (but for the runs named below), under them. Every error halts the
# process that has it, and any report from any instrumented process fails
# the run, also one whose exit status a test does not look at (a
# simulator's leak at its end). A skipped test fails it unless
# KTU_ALLOW_SKIPS=1.
#
#   scripts/sanitize.sh [PRESET]   default: ci-sanitize (warnings as errors)
#                                  when CI=true, sanitize otherwise
#   KTU_TEST_JOBS=N                tests run at once (default: 2)
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -n "${1:-}" ]]; then
  preset=$1
elif [[ "${CI:-}" == true ]]; then
  preset=ci-sanitize
else
  preset=sanitize
fi

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# The test presets set the same halting options; the log path is added so
# that reports are collected from every process.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
status=0
# The Windows build is not instrumented: its e2e-windows run belongs to the
# main test step alone. So do the lwIP runs of ktu-fleet's modules
# (e2e-lwip-fleet): ktu-fleet's code and the simulator's lwIP stack run here
# in the other e2e tests, and those runs would repeat them.
results=$PWD/build/$preset/test-results.xml
ctest --test-dir "build/$preset" -j"${KTU_TEST_JOBS:-2}" --output-on-failure \
  -LE 'e2e-windows|e2e-lwip-fleet' \
  --output-junit "$results" || status=$?
# A skipped test fails here too, unless KTU_ALLOW_SKIPS=1.
python3 scripts/ctest-results.py check "$status" "$results" || status=1

if compgen -G "$reports/*" >/dev/null; then
  echo "sanitize.sh: sanitizer reports:" >&2
  for report in "$reports"/*; do
    echo "== ${report##*/}" >&2
    cat "$report" >&2
  done
  status=1
fi
if ((status != 0)); then
  echo "sanitize.sh: FAILED ($preset)" >&2
  exit "$status"
fi
echo "sanitize.sh: all tests passed under ASan and UBSan ($preset)"
