#!/usr/bin/env bash
# A site upgraded: ktu-fleet load --all against receivers that write each
# block to flash before they answer, on the test LAN, as root:
#
#   bash bench/site-bench.sh [--rounds R] [--parallel N]
#
# Every receiver is a q41sim that waits 20 ms before each reply (--delay-ms,
# standing in for the flash write of a block) and reports once a second; the
# image is 65535 bytes (64 blocks) and the listen window 3 s. Each round
# (default 1) times the whole run of ktu-fleet, from its start to its exit:
#
# defaults: 10 receivers, one after another. The wall time must stay within
#   the listen window + the sum of the 10 uploads + 1.5 report intervals.
#   An upload is the span from its first block received to its last reply
#   sent, from the receiver's wire log, so that the bound leaves out only
#   what a PC cannot shorten.
# parallel: N receivers (default 20) with --parallel N. The wall time must
#   stay within the listen window + 1.3 times one receiver's upload (the
#   median upload of the defaults' round) + 1.5 report intervals.
# site: 50 receivers, with --parallel 1 and with --parallel 16: the wall
#   times, held against no bound.
# instant: 10 receivers that answer at once (no --delay-ms), with
#   --parallel 1 and --parallel 2 in turn, three times a round: what a
#   block costs when two uploads share the one port, against one alone.
#   "A block of one upload" is an upload's span over its 64 blocks (the
#   median receiver): a whole exchange over the LAN, the demultiplexer's
#   hand-over of each reply among it; bench/demux-bench.cc measures that
#   hand-over alone, on loopback. "A block of the site" is the span from
#   the first block at any receiver to the last reply of any, over all
#   their blocks: the time between uploads counts too, where one after
#   another a target may wait for the report that proves the one before
#   it. The last line compares the medians of all rounds.
# The parallel, site and instant parts are skipped, with a message, when
# this ktu-fleet has no --parallel.
#
# KTU_BENCH_BUILD=DIR takes ktu-fleet and q41sim from a build folder (that
# of the ci preset, say) in place of building the release preset. The
# machine's load average is shown at the start and the end, since other
# work on the machine shows in the figures. The exit status is 1 when a
# bound does not hold.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: site-bench.sh [--rounds R] [--parallel N]" >&2
  exit 2
}
rounds=1
parallel=20
while (($#)); do
  case $1 in
    --rounds)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
      rounds=$2
      shift 2
      ;;
    --parallel)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
      parallel=$2
      shift 2
      ;;
    *) usage ;;
  esac
done
[[ $EUID -eq 0 ]] || { echo "site-bench.sh: needs root, for the test LAN" >&2; exit 2; }
lan=tests/lan/lan.sh

if [[ -n ${KTU_BENCH_BUILD:-} ]]; then
  bin=$(cd "$KTU_BENCH_BUILD" && pwd)
else
  cmake --preset release >/dev/null
  cmake --build --preset release -j4 --target ktu-fleet q41sim >/dev/null
  bin=$PWD/build/release
fi
fleet=$bin/ktu-fleet
sim=$bin/tools/q41sim/q41sim

# The site, as the issue of the benchmark gives it.
readonly delay_ms=20 interval_ms=1000 listen_s=3 sequential=10
# The large site, the count it is loaded with beside 1, and the receivers
# of the instant part.
readonly site=50 site_parallel=16 instant=10
# The reply delay of the receivers started next: the flash write, or none.
sim_delay_ms=$delay_ms

work=$(mktemp -d)
prefix=
sim_pids=()
stop_sims() {
  local pid
  for pid in "${sim_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${sim_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  sim_pids=()
}
cleanup() {
  stop_sims
  [[ -z "$prefix" ]] || bash "$lan" down "$prefix" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

load_average() { cut -d' ' -f1-3 /proc/loadavg; }
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mac_of() { printf '00-0a-b5-00-%02x-%02x' $(($1 / 256)) $(($1 % 256)); }

# Receivers 1 to COUNT, each reporting, with their wire logs in $work.
start_receivers() { # COUNT
  local n log deadline=$((SECONDS + 30))
  for ((n = 1; n <= $1; n++)); do
    bash "$lan" exec "$prefix" "rx$n" "$sim" --ip "$(bash "$lan" address "rx$n")" \
      --mac "$(mac_of "$n")" --delay-ms "$sim_delay_ms" --interval-ms "$interval_ms" \
      >"$work/rx$n.log" &
    sim_pids+=($!)
  done
  for ((n = 1; n <= $1; n++)); do
    log=$work/rx$n.log
    until grep -qs ':6483 > ' "$log"; do
      if ((SECONDS >= deadline)); then
        echo "site-bench.sh: no report in 30 s in $log:" >&2
        cat "$log" >&2
        exit 1
      fi
      sleep 0.05
    done
  done
}

# Seconds from the first block received to the last reply sent, the
# number of blocks answered, and those two moments, from one wire log.
upload_of() { # LOG
  awk '$2 == "rx" && $5 ~ /:6486$/ && !first { first = $1 }
       $2 == "tx" && $3 ~ /:6486$/ { last = $1; replies++ }
       END { printf "%.6f %d %.6f %.6f\n", last - first, replies, first, last }' "$1"
}

# One ktu-fleet load --all over COUNT receivers, with OPTIONs: its wall
# time in $work/wall, each upload's seconds, first block and last reply in
# $work/uploads.
run_load() { # COUNT OPTION...
  local count=$1 status=0 started ended n seconds replies first last
  shift
  start_receivers "$count"
  started=$(date +%s.%N)
  bash "$lan" exec "$prefix" pc "$fleet" load "$work/image.bin" --all --listen "$listen_s" \
    --json "$@" >"$work/fleet.json" 2>"$work/fleet.err" || status=$?
  ended=$(date +%s.%N)
  stop_sims
  if ((status != 0)) || ! grep -q '"type":"summary".*"ok":'"$count"',"failed":0' "$work/fleet.json"; then
    echo "site-bench.sh: ktu-fleet load ended with $status:" >&2
    cat "$work/fleet.json" "$work/fleet.err" >&2
    exit 1
  fi
  awk -v s="$started" -v e="$ended" 'BEGIN { printf "%.3f\n", e - s }' >"$work/wall"
  : >"$work/uploads"
  for ((n = 1; n <= count; n++)); do
    read -r seconds replies first last < <(upload_of "$work/rx$n.log")
    if ((replies != 64)); then
      echo "site-bench.sh: rx$n answered $replies blocks, not 64" >&2
      exit 1
    fi
    echo "$seconds $first $last" >>"$work/uploads"
  done
}

# Prints the round's line and appends its verdict to $work/verdicts.
judge() { # NAME WALL BOUND
  awk -v name="$1" -v wall="$2" -v bound="$3" 'BEGIN {
    verdict = wall <= bound ? "holds" : "missed"
    printf "    %s: wall %.2f s, bound %.2f s: %s\n", name, wall, bound, verdict
  }' | tee -a "$work/verdicts"
}

has_parallel=0
if "$fleet" load --help | grep -q -- '--parallel'; then
  has_parallel=1
fi
receivers=$sequential
if ((has_parallel)); then
  for count in "$parallel" "$site" "$instant"; do
    ((count <= receivers)) || receivers=$count
  done
fi

echo "site: ktu-fleet load --all, receivers answering each block after $delay_ms ms and" \
  "reporting every $interval_ms ms, 64 blocks each, a ${listen_s} s window"
echo "  load average at the start: $(load_average)"
prefix=$(bash "$lan" prefix)
bash "$lan" up "$prefix" "$receivers" >/dev/null
head -c 65535 /dev/urandom >"$work/image.bin"
: >"$work/verdicts"
: >"$work/one-upload"
: >"$work/instant"
for ((round = 1; round <= rounds; round++)); do
  echo "  round $round:"
  run_load "$sequential"
  sum=$(awk '{ s += $1 } END { printf "%.3f", s }' "$work/uploads")
  median "$work/uploads" >>"$work/one-upload"
  wall=$(cat "$work/wall")
  awk -v n="$sequential" -v w="$wall" -v s="$sum" -v l="$listen_s" \
    -v m="$(median "$work/uploads")" 'BEGIN {
    printf "    %d receivers, defaults: uploads %.2f s summed (median %.3f s), the rest %.2f s\n",
      n, s, m, w - l - s }'
  judge "$sequential receivers, defaults" "$wall" \
    "$(awk -v l="$listen_s" -v s="$sum" -v i="$interval_ms" 'BEGIN { print l + s + 1.5 * i / 1000 }')"
  if ((has_parallel)); then
    one=$(tail -1 "$work/one-upload")
    run_load "$parallel" --parallel "$parallel"
    wall=$(cat "$work/wall")
    judge "$parallel receivers, --parallel $parallel" "$wall" \
      "$(awk -v l="$listen_s" -v o="$one" -v i="$interval_ms" 'BEGIN { print l + 1.3 * o + 1.5 * i / 1000 }')"
  fi
  if ((has_parallel)); then
    for count in 1 "$site_parallel"; do
      run_load "$site" --parallel "$count"
      printf '    %d receivers, --parallel %d: wall %.2f s\n' "$site" "$count" "$(cat "$work/wall")"
    done
    sim_delay_ms=0
    for count in 1 2 1 2 1 2; do
      run_load "$instant" --parallel "$count"
      awk -v n="$instant" -v p="$count" -v m="$(median "$work/uploads")" '
        { if (NR == 1 || $2 < first) first = $2; if ($3 > last) last = $3 }
        END {
          one = m / 64 * 1e6; site = (last - first) / (NR * 64) * 1e6
          printf "    %d instant receivers, --parallel %d: a block of one upload %.1f us, " \
            "a block of the site %.1f us\n", n, p, one, site
          printf "%d %.3f %.3f\n", p, one, site > "/dev/stderr"
        }' "$work/uploads" 2>>"$work/instant"
    done
    sim_delay_ms=$delay_ms
  fi
done
if ((has_parallel)); then
  # The second upload beside the first, a block, over every round.
  for count in 1 2; do
    awk -v p="$count" '$1 == p { print $2 }' "$work/instant" >"$work/one-$count"
    awk -v p="$count" '$1 == p { print $3 }' "$work/instant" >"$work/site-$count"
  done
  awk -v o1="$(median "$work/one-1")" -v o2="$(median "$work/one-2")" \
    -v s1="$(median "$work/site-1")" -v s2="$(median "$work/site-2")" 'BEGIN {
    printf "  instant, medians, --parallel 2 against 1: a block of one upload %.1f us against " \
      "%.1f us (%+.1f us, %.2f), a block of the site %.1f us against %.1f us (%.2f)\n",
      o2, o1, o2 - o1, o2 / o1, s2, s1, s2 / s1 }'
  echo "  (bench/demux-bench measures the demultiplexer's hand-over of a reply alone, on loopback)"
else
  echo "  $parallel receivers with --parallel $parallel, the $site-receiver site and the instant" \
    "receivers: skipped, this ktu-fleet has no --parallel"
fi
echo "  load average at the end: $(load_average)"
# The script's status (a plain exit here hides the cleanup from shellcheck).
! grep -q ': missed$' "$work/verdicts"
