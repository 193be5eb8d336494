#!/usr/bin/env bash
# Checks that every C++ source of the project is formatted as the
# checked-in .clang-format says; changes nothing. A file that differs fails
# the script, with clang-format's account of where. `clang-format -i FILE`
# formats it.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(find src tools tests fuzz bench -type f \( -name '*.cc' -o -name '*.h' \) |
                       sort)
((${#sources[@]})) || { echo "format-check.sh: no sources found" >&2; exit 2; }
clang-format --dry-run --Werror "${sources[@]}"
echo "format-check.sh: ${#sources[@]} sources formatted"
