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

for directory in "${directories[@]}"; do
  [[ -d $directory ]] || { echo "analyze.sh: no directory $directory" >&2; exit 2; }
done

failed=()

echo "-- clang-tidy"
# run-clang-tidy, which comes with clang-tidy, runs it on every source of the
# database below the directories, in parallel, each file's findings in one
# piece. It also prints each command line, colours the findings, and
# clang-tidy counts the warnings of the headers it did not look at: all
# three are left out here.
root=$(printf '%s' "$PWD" | sed 's/[][\.*^$+?(){}|]/\\&/g')
pattern="^$root/($(IFS='|'; echo "${directories[*]}"))/"
set +e
run-clang-tidy-14 -quiet -p "$build" -j "$jobs" "$pattern" 2>&1 |
  sed 's/\x1b\[[0-9;]*m//g' |
  grep -v -E '^(clang-tidy(-14)? |[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$)'
tidy_status=${PIPESTATUS[0]}
set -e
((tidy_status == 0)) || failed+=(clang-tidy)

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
