#!/usr/bin/env bash
# Runs shellcheck over every shell script of the project; any finding fails.
# A finding that is not a fault is silenced in the script, next to it, with
# a "shellcheck disable" comment that says why.
set -euo pipefail
shopt -s globstar nullglob
cd "$(dirname "$0")/.."

scripts=(scripts/*.sh tests/**/*.sh bench/**/*.sh .ci/run packaging/bash-completion/*)
shellcheck --external-sources "${scripts[@]}"
echo "shellcheck.sh: ${#scripts[@]} scripts, no findings"
