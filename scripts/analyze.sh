#!/usr/bin/env bash
# Static analysis: clang-tidy with the checked-in .clang-tidy and cppcheck,
# over the sources of src/, tools/ and tests/ (or the directories named),
# from the compile database of the analyze preset. Any finding fails the
# script. A finding that is not a fault is silenced in the code, next to
# it, with a NOLINT or cppcheck-suppress comment that says why.
#
#   scripts/analyze.sh [DIR...]
#   KTU_ANALYZE_BUILD_DIR=DIR   use that build's compile_commands.json
#                               instead of configuring the analyze preset
#   KTU_ANALYZE_JOBS=N          parallel clang-tidy runs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."

directories=("$@")
((${#directories[@]})) || directories=(src tools tests)
jobs=${KTU_ANALYZE_JOBS:-$(nproc)}

if [[ -n "${KTU_ANALYZE_BUILD_DIR:-}" ]]; then
  build=$KTU_ANALYZE_BUILD_DIR
else
  # Configuring is enough: nothing is compiled.
  cmake --preset analyze >/dev/null
  build=build/analyze
fi
database=$build/compile_commands.json
[[ -f "$database" ]] || { echo "analyze.sh: no $database" >&2; exit 2; }

mapfile -t files < <(python3 - "$database" "$PWD" "${directories[@]}" <<'PY'
import json, os, sys
database, root, directories = sys.argv[1], sys.argv[2], sys.argv[3:]
for entry in json.load(open(database)):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if path.split(os.sep)[0] in directories:
        print(path)
PY
)
((${#files[@]})) || { echo "analyze.sh: no sources in ${directories[*]}" >&2; exit 2; }
echo "analyze.sh: ${#files[@]} sources in ${directories[*]}"

failed=()

echo "-- clang-tidy"
# One run per source; each prints its findings in one piece.
tidy_one() {
  local out
  if out=$(clang-tidy --quiet -p "$1" "$2" 2>&1); then
    return 0
  fi
  printf '%s\n' "$out" | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true
  return 1
}
export -f tidy_one
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'tidy_one "$@"' _ "$build"; then
  failed+=(clang-tidy)
fi

echo "-- cppcheck"
filters=()
for directory in "${directories[@]}"; do
  filters+=(--file-filter="$directory/*")
done
if ! cppcheck --project="$database" "${filters[@]}" --std=c++20 --library=googletest \
    --enable=warning,performance,portability --inline-suppr --suppress=missingIncludeSystem \
    --error-exitcode=1 --quiet -j "$jobs" \
    --template='{file}:{line}:{column}: {severity}: {message} [{id}]'; then
  failed+=(cppcheck)
fi

if ((${#failed[@]})); then
  echo "analyze.sh: findings from ${failed[*]}" >&2
  exit 1
fi
echo "analyze.sh: no findings"
