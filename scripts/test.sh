#!/usr/bin/env bash
# Sets up, builds with warnings as errors, and runs every test and check:
# unit tests in a private network namespace, end-to-end tests on a test LAN
# of network namespaces, against the Linux build and against the Windows
# cross build under Wine, the Windows unit tests under Wine, the Windows
# package, and (where the scripts exist) sanitizers, fuzzing, static
# analysis and valgrind. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
step() { printf '\n== %s\n' "$*"; }

step "dependencies"
bash scripts/install-deps.sh

# First, as the e2e-windows tests of the next step run its ktu.exe.
step "Windows cross build"
cmake --preset windows-cross >/dev/null
cmake --build --preset windows-cross

step "build and test (the e2e-windows tests run ktu.exe under Wine)"
cmake --preset ci >/dev/null
cmake --build --preset ci
summary=$(mktemp)
windows_summary=$(mktemp)
trap 'rm -f "$summary" "$windows_summary"' EXIT
ctest --preset ci -j2 | tee "$summary"

step "Windows unit tests under Wine"
ctest --preset windows-cross | tee "$windows_summary"

step "Windows package"
bash scripts/windows-package.sh

for check in sanitize fuzz analyze valgrind-session hardening reproducible; do
  if [[ -f scripts/$check.sh ]]; then
    step "$check"
    bash "scripts/$check.sh"
  fi
done
# The test count, last, for whoever reads only the closing line.
total=0
failed=0
for file in "$summary" "$windows_summary"; do
  read -r run failures < <(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' "$file")
  total=$((total + run))
  failed=$((failed + failures))
done
step "all passed"
echo "tests: $((total - failed)) passed, $failed failed"
