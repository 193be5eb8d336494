#!/usr/bin/env bash
# The whole segment at once: loop-bench (bench/loop-bench.cc) uploads every
# receiver it heard at once, from one loop on the one socket, on the test
# LAN, as root:
#
#   bash bench/loop-bench.sh [--receivers N] [--rounds R] [--fleet-parallel P]
#
# The site of bench/site-bench.sh: q41sim receivers (default 200) that wait
# 20 ms before each reply and report once a second, a 65535-byte image (64
# blocks), a 3 s listen window. Each round prints, and holds against the
# goals:
#   - the wall time of loop-bench, from its start to its exit, against
#     1.10 x (the listen window + the median upload + one report interval),
#     an upload being the span from its first block received to its last
#     reply sent in the receiver's wire log, as site-bench.sh has it;
#   - every receiver's image against the one sent, byte for byte (q41sim
#     --image-file);
#   - the UDP receive-buffer drops in the PC's namespace (RcvbufErrors of
#     /proc/net/snmp), which must stay 0;
#   - loop-bench's peak resident memory (at most 16 MB) and its most
#     threads (at most 8).
# --fleet-parallel P also loads the same receivers in each round with
# ktu-fleet load --all --parallel P, side by side: its wall time against the
# same bound, its images, drops, peak memory and most threads, held against
# nothing.
# KTU_BENCH_BUILD=DIR takes loop-bench and q41sim from a build folder (that
# of the ci preset, say) in place of building the release preset. The exit
# status is 1 when a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: loop-bench.sh [--receivers N] [--rounds R] [--fleet-parallel P]" >&2
  exit 2
}
receivers=200
rounds=1
fleet_parallel=0
while (($#)); do
  case $1 in
    --receivers)
      if ! [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || (($2 > 240)); then
        usage
      fi
      receivers=$2
      shift 2
      ;;
    --rounds)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
      rounds=$2
      shift 2
      ;;
    --fleet-parallel)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
      fleet_parallel=$2
      shift 2
      ;;
    *) usage ;;
  esac
done
[[ $EUID -eq 0 ]] || { echo "loop-bench.sh: needs root, for the test LAN" >&2; exit 2; }
lan=tests/lan/lan.sh

if [[ -n ${KTU_BENCH_BUILD:-} ]]; then
  bin=$(cd "$KTU_BENCH_BUILD" && pwd)
else
  cmake --preset release >/dev/null
  cmake --build --preset release -j4 --target loop-bench q41sim ktu-fleet >/dev/null
  bin=$PWD/build/release
fi
bench=$bin/bench/loop-bench
sim=$bin/tools/q41sim/q41sim
fleet=$bin/ktu-fleet

readonly delay_ms=20 interval_ms=1000 listen_ms=3000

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

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mac_of() { printf '00-0a-b5-00-%02x-%02x' $(($1 / 256)) $(($1 % 256)); }
rcvbuf_errors() {
  bash "$lan" exec "$prefix" pc cat /proc/net/snmp |
    awk '$1 == "Udp:" && !names { for (i = 2; i <= NF; i++) if ($i == "RcvbufErrors") col = i; names = 1; next }
         $1 == "Udp:" && names { print $col; exit }'
}

start_receivers() {
  local n log deadline=$((SECONDS + 60))
  for ((n = 1; n <= receivers; n++)); do
    rm -f "$work/rx$n.img"
    bash "$lan" exec "$prefix" "rx$n" "$sim" --ip "$(bash "$lan" address "rx$n")" \
      --mac "$(mac_of "$n")" --delay-ms "$delay_ms" --interval-ms "$interval_ms" \
      --image-file "$work/rx$n.img" >"$work/rx$n.log" &
    sim_pids+=($!)
  done
  for ((n = 1; n <= receivers; n++)); do
    log=$work/rx$n.log
    until grep -qs ':6483 > ' "$log"; do
      if ((SECONDS >= deadline)); then
        echo "loop-bench.sh: no report in 60 s in $log:" >&2
        cat "$log" >&2
        exit 1
      fi
      sleep 0.05
    done
  done
}

# Seconds from the first block received to the last reply sent.
upload_of() { # LOG
  awk '$2 == "rx" && $5 ~ /:6486$/ && !first { first = $1 }
       $2 == "tx" && $3 ~ /:6486$/ { last = $1 }
       END { printf "%.6f\n", last - first }' "$1"
}

# From every wire log, in milliseconds, one a line: "turn GAP" from a reply
# sent to the next block received (the PC's turnaround, the LAN and the
# receiver's wake-up), and "own SPAN" from a block received to its reply
# sent (the receiver's delay and its own scheduling).
block_times() { # LOG...
  awk '$2 == "rx" && $5 ~ /:6486$/ { if (replied) print "turn", ($1 - replied) * 1000; got = $1; replied = 0 }
       $2 == "tx" && $3 ~ /:6486$/ { if (got) print "own", ($1 - got) * 1000; replied = $1; got = 0 }
       FNR == 1 { got = 0; replied = 0 }' "$@"
}
percentiles() { # KIND FILE
  awk -v kind="$1" '$1 == kind { print $2 }' "$2" | sort -n |
    awk '{ v[NR] = $1 }
         END {
           if (!NR) exit
           p = int(NR * 0.99)
           if (p < 1) p = 1
           printf "median %.2f ms, p99 %.2f ms, most %.2f ms", v[int((NR + 1) / 2)], v[p], v[NR]
         }'
}
# Seconds from the first selection message to the last, as one receiver
# heard them: the span over which the uploads began.
selections_of() { # LOG
  awk '$2 == "rx" && $5 ~ /:6490$/ { if (!first) first = $1; last = $1 }
       END { printf "%.3f", last - first }' "$1"
}

goal() { # NAME VALUE BOUND UNIT
  awk -v name="$1" -v value="$2" -v bound="$3" -v unit="$4" 'BEGIN {
    printf "    %s: %s%s, goal at most %s%s: %s\n", name, value, unit, bound, unit,
      (value + 0 <= bound + 0) ? "holds" : "missed"
  }' | tee -a "$work/verdicts"
}

# ktu-fleet load --all --parallel P over receivers started already: its
# wall time, the most threads it had, and the images, as one line.
run_fleet() { # P
  local pid child most=0 threads started ended same=0 n status=0
  started=$(date +%s.%N)
  bash "$lan" exec "$prefix" pc /usr/bin/time -f 'peak_rss_kb %M' -o "$work/fleet.time" \
    "$fleet" load "$work/image.bin" --all --listen "$((listen_ms / 1000))" --parallel "$1" \
    --json >"$work/fleet.json" 2>"$work/fleet.err" &
  pid=$!
  while [[ -d /proc/$pid ]]; do
    child=$(cat "/proc/$pid/task/$pid/children" 2>/dev/null || true)
    child=${child%% *}
    if [[ -n $child ]]; then
      threads=$(awk '$1 == "Threads:" { print $2 }' "/proc/$child/status" 2>/dev/null || echo 0)
      ((${threads:-0} <= most)) || most=$threads
    fi
    sleep 0.05
  done
  wait "$pid" || status=$?
  ended=$(date +%s.%N)
  for ((n = 1; n <= receivers; n++)); do
    upload_of "$work/rx$n.log" >>"$work/fleet-uploads"
    if cmp -s "$work/image.bin" "$work/rx$n.img"; then
      same=$((same + 1))
    fi
  done
  awk -v s="$started" -v e="$ended" -v p="$1" -v st="$status" -v m="$most" -v same="$same" \
    -v n="$receivers" -v rss="$(awk '{ print $2 }' "$work/fleet.time")" 'BEGIN {
    printf "    ktu-fleet --parallel %d: exit %d, wall %.3f s, %d of %d images byte for byte, " \
      "peak resident memory %.1f MB, most threads %d\n", p, st, e - s, same, n, rss / 1024, m }'
}

echo "loop: $receivers receivers at once, each answering a block after $delay_ms ms and" \
  "reporting every $interval_ms ms, 64 blocks, a $((listen_ms / 1000)) s window"
echo "  load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
prefix=$(bash "$lan" prefix)
bash "$lan" up "$prefix" "$receivers" >/dev/null
head -c 65535 /dev/urandom >"$work/image.bin"
: >"$work/verdicts"
for ((round = 1; round <= rounds; round++)); do
  echo "  round $round:"
  start_receivers
  drops_before=$(rcvbuf_errors)
  status=0
  started=$(date +%s.%N)
  bash "$lan" exec "$prefix" pc "$bench" "$work/image.bin" "$listen_ms" >"$work/bench.out" \
    2>"$work/bench.err" || status=$?
  ended=$(date +%s.%N)
  drops_after=$(rcvbuf_errors)
  stop_sims
  sed 's/^/    /' "$work/bench.out"
  if ((status != 0)); then
    echo "    loop-bench ended with $status:" | tee -a "$work/verdicts"
    sed 's/^/      /' "$work/bench.err"
    echo "    : missed" >>"$work/verdicts"
  fi
  : >"$work/uploads"
  same=0
  for ((n = 1; n <= receivers; n++)); do
    upload_of "$work/rx$n.log" >>"$work/uploads"
    if cmp -s "$work/image.bin" "$work/rx$n.img"; then
      same=$((same + 1))
    fi
  done
  one=$(median "$work/uploads")
  wall=$(awk -v s="$started" -v e="$ended" 'BEGIN { printf "%.3f", e - s }')
  bound=$(awk -v l="$listen_ms" -v m="$one" -v i="$interval_ms" \
    'BEGIN { printf "%.3f", 1.10 * (l / 1000 + m + i / 1000) }')
  printf '    median upload (wire logs) %.3f s\n' "$one"
  block_times "$work"/rx*.log >"$work/blocks"
  echo "    from a reply to the next block: $(percentiles turn "$work/blocks")"
  echo "    from a block to its reply: $(percentiles own "$work/blocks")"
  echo "    the selections, as rx1 heard them: over $(selections_of "$work/rx1.log") s"
  goal "wall time" "$wall" "$bound" " s"
  goal "receivers without the image byte for byte" "$((receivers - same))" 0 ""
  goal "receive-buffer drops in the PC's namespace" "$((drops_after - drops_before))" 0 ""
  goal "peak resident memory" \
    "$(awk '$1 == "peak_rss_kb" { printf "%.1f", $2 / 1024 }' "$work/bench.out")" 16 " MB"
  goal "most threads" "$(awk '$1 == "most_threads" { print $2 }' "$work/bench.out")" 8 ""
  if ((fleet_parallel)); then
    : >"$work/fleet-uploads"
    start_receivers
    drops_before=$(rcvbuf_errors)
    run_fleet "$fleet_parallel"
    drops_after=$(rcvbuf_errors)
    stop_sims
    printf '    ktu-fleet: median upload (wire logs) %.3f s, receive-buffer drops %d\n' \
      "$(median "$work/fleet-uploads")" "$((drops_after - drops_before))"
  fi
done
echo "  load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
! grep -q ': missed$' "$work/verdicts"
