#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target, or those named,
# for a bounded time each, on a scratch copy of its seed corpus so that the
# repository is left as it was. Any crash, leak, sanitizer report or failed
# check fails the script; the input that caused it is kept under
# build/fuzz/crashes/.
#
#   scripts/fuzz.sh [TARGET...]     targets: KTU_FUZZ_TARGETS in fuzz/CMakeLists.txt
#   KTU_FUZZ_SECONDS=N              time per target (default 30)
#   KTU_FUZZ_JOBS=N                 targets run at once (default: the cores)
#
# A libFuzzer run keeps one core busy: the targets take turns on the cores,
# each for its whole time.
#
# The targets open no sockets, so this needs no network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${KTU_FUZZ_SECONDS:-30}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: KTU_FUZZ_SECONDS must be a positive number" >&2; exit 2; }
jobs=${KTU_FUZZ_JOBS:-$(nproc)}
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: KTU_FUZZ_JOBS must be a positive number" >&2; exit 2; }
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

# One target's run; its output goes to its log, its exit status to a file.
fuzz_one() { # TARGET
  local target=$1 binary=build/fuzz/fuzz/fuzz-$1 corpus=$scratch/$1 status=0
  mkdir -p "$corpus" "$scratch/artifacts-$target"
  cp fuzz/corpus/"$target"/* "$corpus"/
  local options=(-max_total_time="$seconds" -max_len="$(max_len_of "$target")" -timeout=10
                 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$scratch/artifacts-$target/")
  [[ -f fuzz/$target.dict ]] && options+=(-dict="fuzz/$target.dict")
  "$binary" "${options[@]}" "$corpus" >"$scratch/$target.log" 2>&1 || status=$?
  echo "$status" >"$scratch/$target.status"
}

for target in "${targets[@]}"; do
  [[ -x build/fuzz/fuzz/fuzz-$target ]] || { echo "fuzz.sh: no target '$target'" >&2; exit 2; }
done
running=0
for target in "${targets[@]}"; do
  if ((running == jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait || true

# Each target's account, in the order of the list.
failed=()
for target in "${targets[@]}"; do
  printf '\n-- %s: %ss\n' "$target" "$seconds"
  log=$scratch/$target.log
  # No status: its run ended before the target did.
  if [[ "$(cat "$scratch/$target.status" 2>/dev/null)" == 0 ]]; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
    echo "corpus: $(find "$scratch/$target" -type f | wc -l) inputs"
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
