#!/usr/bin/env bash
# Sets up, builds with warnings as errors, and runs every test and check:
# unit tests in a private network namespace, end-to-end tests on a test LAN
# of network namespaces, the Windows cross build, and (where the scripts
# exist) sanitizers, fuzzing, static analysis and valgrind. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
step() { printf '\n== %s\n' "$*"; }

step "dependencies"
bash scripts/install-deps.sh

step "build and test"
cmake --preset ci >/dev/null
cmake --build --preset ci
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
ctest --preset ci -j2 | tee "$summary"

step "Windows cross build"
cmake --preset windows-cross >/dev/null
cmake --build --preset windows-cross

for check in sanitize fuzz analyze valgrind-session; do
  if [[ -f scripts/$check.sh ]]; then
    step "$check"
    bash "scripts/$check.sh"
  fi
done
# The test count, last, for whoever reads only the closing line.
read -r total failed < <(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' "$summary")
step "all passed"
echo "tests: $((total - failed)) passed, $failed failed"
