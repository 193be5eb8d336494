#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target, or those named,
# for a bounded time each, on a scratch copy of its seed corpus so that the
# repository is left as it was. Any crash, leak, sanitizer report or failed
# check fails the script; the input that caused it is kept under
# build/fuzz/crashes/.
#
#   scripts/fuzz.sh [TARGET...]     targets: KTU_FUZZ_TARGETS in fuzz/CMakeLists.txt
#   KTU_FUZZ_SECONDS=N              time per target (default 30)
#
# The targets open no sockets, so this needs no network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${KTU_FUZZ_SECONDS:-30}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: KTU_FUZZ_SECONDS must be a positive number" >&2; exit 2; }
targets=("$@")

# The largest input each target can use: one byte more than a datagram, a
# length word and a payload longer than any datagram, a whole image.
max_len_of() {
  case "$1" in
    status-report) echo 1501 ;;
    reply) echo 1600 ;;
    firmware-block) echo 65539 ;;
    *) echo 4096 ;;
  esac
}

cmake --preset fuzz >/dev/null
((${#targets[@]})) || mapfile -t targets <build/fuzz/fuzz/targets.txt
cmake --build --preset fuzz --target ktu_fuzzers

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
crashes=build/fuzz/crashes
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

failed=()
for target in "${targets[@]}"; do
  binary=build/fuzz/fuzz/fuzz-$target
  [[ -x "$binary" ]] || { echo "fuzz.sh: no target '$target'" >&2; exit 2; }
  corpus=$scratch/$target
  mkdir -p "$corpus" "$scratch/artifacts-$target"
  cp fuzz/corpus/"$target"/* "$corpus"/
  options=(-max_total_time="$seconds" -max_len="$(max_len_of "$target")" -timeout=10
           -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$scratch/artifacts-$target/")
  [[ -f fuzz/$target.dict ]] && options+=(-dict="fuzz/$target.dict")
  printf '\n-- %s: %ss\n' "$target" "$seconds"
  log=$scratch/$target.log
  if "$binary" "${options[@]}" "$corpus" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
    echo "corpus: $(find "$corpus" -type f | wc -l) inputs"
  else
    tail -n 60 "$log"
    mkdir -p "$crashes/$target"
    cp "$scratch/artifacts-$target"/* "$crashes/$target"/ 2>/dev/null || true
    echo "fuzz.sh: $target FAILED; inputs kept in $crashes/$target:"
    ls -l "$crashes/$target"
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets, ${seconds}s each, no failures"
