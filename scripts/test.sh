#!/usr/bin/env bash
# Sets up, builds with warnings as errors, and runs every test: unit tests in
# a private network namespace, end-to-end tests on a test LAN of network
# namespaces. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci -j2
