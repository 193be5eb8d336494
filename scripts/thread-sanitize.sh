#!/usr/bin/env bash
# Builds what runs threads with ThreadSanitizer and runs it: the link's,
# the demultiplexer's and ktu-fleet's unit tests (the site's rules among
# them), and ktu-fleet's e2e module that loads receivers at once. A data
# race or a lock order reported by any instrumented process fails the run,
# also one whose exit status a test does not look at. A skipped test fails
# it unless KTU_ALLOW_SKIPS=1.
#
#   scripts/thread-sanitize.sh   the ci-thread-sanitize preset
#   KTU_TEST_JOBS=N              tests run at once (default: 2)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=ci-thread-sanitize
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# As the test preset, halting on the first report; the log path is added so
# that reports are collected from every process.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
status=0
results=$PWD/build/$preset/test-results.xml
# By the build folder, not the test preset, whose TSAN_OPTIONS would
# replace these; the same tests as the preset's filter.
ctest --test-dir "build/$preset" -j"${KTU_TEST_JOBS:-2}" --output-on-failure \
  -R '^(unit\.(link|conversations|fleet)|e2e\.fleet_parallel)$' \
  --output-junit "$results" || status=$?
python3 scripts/ctest-results.py check "$status" "$results" || status=1

if compgen -G "$reports/*" >/dev/null; then
  echo "thread-sanitize.sh: ThreadSanitizer reports:" >&2
  for report in "$reports"/*; do
    echo "== ${report##*/}" >&2
    cat "$report" >&2
  done
  status=1
fi
if ((status != 0)); then
  echo "thread-sanitize.sh: FAILED" >&2
  exit "$status"
fi
echo "thread-sanitize.sh: the threaded tests passed under ThreadSanitizer"
