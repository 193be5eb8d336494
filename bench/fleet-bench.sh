#!/usr/bin/env bash
# The benchmarks of many receivers, on the test LAN, as root:
#
#   bash bench/fleet-bench.sh [load|list] [ROUNDS]    (both by default)
#
# load: ktu-fleet load IMAGE --all on 10 q41sim receivers against 10 single
#   uploads by ktu, one to each receiver, in alternating rounds (default 9).
#   The 65535-byte image is 64 blocks. Both are timed from the receivers'
#   wire logs, so that start-up and listening do not count. A single upload
#   is the span from its first block received to its last reply sent, as in
#   upload-bench.sh. ktu-fleet's cost is the span from its first target's
#   first block to its last target's last reply, less only the waits for
#   each target's status report after its upload: those are listening,
#   paced by the receiver's report interval. Whatever else lies between two
#   targets (handling that report, the results written, the selection
#   broadcast, the next target's first send) counts as ktu-fleet's cost.
#   The sum of the per-target spans is shown too; it leaves all that out.
#   The target: in the median round, a cost at most 1.05 times the sum of
#   the round's 10 single uploads.
#
# list: 200 receivers, each reporting once a second, and ktu-fleet list
#   --listen 3 --json, in several rounds (default 3) with the reports spread
#   over the second and as many with all of them in step, sent at once.
#   Every round must list 200 distinct MACs, each exactly once, each from
#   its own address. The receivers are 200 namespaces on the LAN's bridge:
#   q41sim binds its ports on every address, so one namespace holds one
#   receiver. Building that LAN takes a minute or two; its time is shown.
#
# The machine's load average is shown at each part's start and end, since
# other work on the machine shows in the figures. The exit status is 1 when
# a target does not hold.
set -euo pipefail
cd "$(dirname "$0")/.."
parts=(load list)
if [[ ${1:-} == load || ${1:-} == list ]]; then
  parts=("$1")
  shift
fi
rounds=${1:-}
[[ -z "$rounds" || "$rounds" =~ ^[1-9][0-9]*$ ]] ||
  { echo "usage: fleet-bench.sh [load|list] [ROUNDS]" >&2; exit 2; }
[[ $EUID -eq 0 ]] || { echo "fleet-bench.sh: needs root, for the test LAN" >&2; exit 2; }
lan=tests/lan/lan.sh

cmake --preset release >/dev/null
cmake --build --preset release -j4 --target ktu ktu-fleet q41sim >/dev/null
bin=$PWD/build/release
ktu=$bin/ktu
fleet=$bin/ktu-fleet
sim=$bin/tools/q41sim/q41sim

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
lan_down() {
  [[ -z "$prefix" ]] || bash "$lan" down "$prefix" || true
  prefix=
}
client_pid=
cleanup() {
  if [[ -n "$client_pid" ]]; then
    kill "$client_pid" 2>/dev/null || true
    wait "$client_pid" 2>/dev/null || true
  fi
  stop_sims
  lan_down
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

load_average() { cut -d' ' -f1-3 /proc/loadavg; }
seconds_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'; }
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mac_of() { printf '00-0a-b5-00-%02x-%02x' $(($1 / 256)) $(($1 % 256)); }

lan_up() { # RECEIVERS
  local started
  started=$(date +%s.%N)
  prefix=$(bash "$lan" prefix)
  bash "$lan" up "$prefix" "$1" >/dev/null
  echo "  test LAN of $1 receivers built in $(seconds_since "$started") s"
}

# q41sim as receiver N, its wire log in LOG.
start_sim() { # N LOG OPTION...
  local n=$1 log=$2
  shift 2
  bash "$lan" exec "$prefix" "rx$n" "$sim" --ip "$(bash "$lan" address "rx$n")" --mac "$(mac_of "$n")" \
    "$@" >"$log" &
  sim_pids+=($!)
}

# Waits until each of the wire logs given shows its receiver's first report;
# 30 s at most in all, for a machine busy making and removing namespaces.
wait_reporting() { # LOG...
  local log deadline=$((SECONDS + 30))
  for log in "$@"; do
    until grep -qs ':6483 > ' "$log"; do
      if ((SECONDS >= deadline)); then
        echo "fleet-bench.sh: no report in 30 s in $log:" >&2
        cat "$log" >&2
        ps -o pid,stat,wchan:32,etime,args -p "$(IFS=,; echo "${sim_pids[*]}")" >&2 || true
        exit 1
      fi
      sleep 0.05
    done
  done
}

# Microseconds from the first block received to the last reply sent.
upload_time() { # LOG
  awk '$2 == "rx" && $5 ~ /:6486$/ && !first { first = $1 }
       $2 == "tx" && $3 ~ /:6486$/ { last = $1 }
       END { printf "%d\n", (last - first) * 1000000 }' "$1"
}

bench_load() {
  local receivers=10 n round
  local n_rounds=${rounds:-9}
  echo "load: ktu-fleet load --all on $receivers receivers against $receivers uploads by ktu"
  echo "  load average at the start: $(load_average)"
  lan_up "$receivers"
  head -c 65535 /dev/urandom >"$work/image.bin"
  printf 'load %s\nexit\n' "$work/image.bin" >"$work/session.txt"
  : >"$work/fleet.costs"
  : >"$work/fleet.spans"
  : >"$work/fleet.sums"
  : >"$work/ktu.sums"
  : >"$work/ratios"
  local logs=()
  for ((n = 1; n <= receivers; n++)); do
    logs+=("$work/fleet-rx$n.log")
  done
  for ((round = 1; round <= n_rounds; round++)); do
    # ktu-fleet: every receiver reports ten times a second, so that the
    # listen window and the wait for each report after an upload are short.
    for ((n = 1; n <= receivers; n++)); do
      start_sim "$n" "$work/fleet-rx$n.log" --interval-ms 100
    done
    wait_reporting "${logs[@]}"
    local status=0
    bash "$lan" exec "$prefix" pc "$fleet" load "$work/image.bin" --all --listen 1 --json \
      >"$work/fleet.json" 2>"$work/fleet.err" || status=$?
    stop_sims
    if ((status != 0)) ||
      ! grep -qx '{"type":"summary","summary":true,"ok":'"$receivers"',"failed":0,"changed":'"$receivers"'}' "$work/fleet.json"; then
      echo "fleet-bench.sh: ktu-fleet load ended with $status:" >&2
      cat "$work/fleet.json" "$work/fleet.err" >&2
      exit 1
    fi
    local cost span sum
    fleet_times "${logs[@]}" >"$work/fleet.round"
    read -r cost span sum <"$work/fleet.round"
    echo "$cost" >>"$work/fleet.costs"
    echo "$span" >>"$work/fleet.spans"
    echo "$sum" >>"$work/fleet.sums"

    # ktu, once for each receiver, each alone on the LAN and started after
    # ktu, with two reports, as upload-bench.sh has it.
    local total=0
    for ((n = 1; n <= receivers; n++)); do
      bash "$lan" exec "$prefix" pc "$ktu" <"$work/session.txt" >"$work/ktu.out" &
      client_pid=$!
      sleep 0.2
      start_sim "$n" "$work/ktu-rx.log" --interval-ms 100 --status-count 2
      wait "$client_pid"
      client_pid=
      stop_sims
      grep -q '^ Loading \.\{63\} Download complete\.$' "$work/ktu.out" ||
        { echo "fleet-bench.sh: upload by ktu to rx$n failed:" >&2; cat "$work/ktu.out" >&2; exit 1; }
      total=$((total + $(upload_time "$work/ktu-rx.log")))
    done
    echo "$total" >>"$work/ktu.sums"
    awk -v f="$cost" -v k="$total" 'BEGIN { printf "%.4f\n", f / k }' >>"$work/ratios"
    echo "  round $round: ktu-fleet $cost us (span $span us, per-target spans $sum us)," \
      "ktu $total us, ratio $(tail -1 "$work/ratios")"
  done
  lan_down

  local cost_median span_median sum_median ktu_median
  cost_median=$(median "$work/fleet.costs")
  span_median=$(median "$work/fleet.spans")
  sum_median=$(median "$work/fleet.sums")
  ktu_median=$(median "$work/ktu.sums")
  echo "  medians of $n_rounds rounds, 65535 bytes (64 blocks) to each of $receivers receivers:"
  echo "    ktu-fleet load --all     ${cost_median} us (the span less the waits for reports)"
  echo "    ktu-fleet, whole span    ${span_median} us"
  echo "    ktu-fleet, target spans  ${sum_median} us (summed; nothing between targets)"
  echo "    ktu, $receivers single uploads ${ktu_median} us (summed)"
  awk -v f="$cost_median" -v k="$ktu_median" \
    'BEGIN { printf "    ratio of the medians     %.3f\n", f / k }'
  # Each round's two figures were taken close together in time, so the
  # median of the rounds' ratios is the least troubled by other work on the
  # machine; it is the one held against the target.
  local verdict
  verdict=$(awk -v r="$(median "$work/ratios")" \
    'BEGIN { printf "%.3f (target at most 1.05: %s)", r, r <= 1.05 ? "holds" : "missed" }')
  echo "    median of round ratios   $verdict"
  [[ $verdict == *holds* ]] || target_missed=1
  echo "  load average at the end: $(load_average)"
}

# From the receivers' wire logs of one ktu-fleet load: its cost, its whole
# span and the sum of its per-target spans, in microseconds. The targets are
# taken in the order of their first blocks; the wait after a target's upload
# ends with that target's next report, or with the next target's first block
# should that come first. Checks that every receiver took 64 blocks once
# each, the last one answered with 8001, and the selection message with its
# own MAC. (That message and the first block arrive on separate ports at
# once, and the log may show either first.)
fleet_times() { # LOG...
  awk '
    FNR == 1 { f++ }
    $2 == "note" && $3 == "start" { mac[f] = $5; sub(/^mac=/, "", mac[f]); gsub(/-/, "", mac[f]) }
    $2 == "rx" && $5 ~ /:6490$/ && $7 == mac[f] { selected[f] = 1 }
    $2 == "rx" && $5 ~ /:6486$/ { if (!first[f]) first[f] = $1; blocks[f]++ }
    $2 == "tx" && $3 ~ /:6486$/ { last[f] = $1; code[f] = substr($7, 1, 4); replies[f]++ }
    $2 == "tx" && $3 ~ /:6483$/ { reports[f, ++reportCount[f]] = $1 }
    END {
      for (i = 1; i <= f; i++) {
        if (blocks[i] != 64 || replies[i] != 64 || code[i] != "1f41" || !selected[i]) {
          printf "fleet-bench.sh: receiver %d: %d blocks, %d replies, last %s, selected %d\n",
            i, blocks[i], replies[i], code[i], selected[i] > "/dev/stderr"
          exit 1
        }
        order[i] = i
      }
      for (i = 2; i <= f; i++) {
        for (j = i; j > 1 && first[order[j]] < first[order[j - 1]]; j--) {
          t = order[j]; order[j] = order[j - 1]; order[j - 1] = t
        }
      }
      span = last[order[f]] - first[order[1]]
      waits = 0
      sum = 0
      for (k = 1; k <= f; k++) {
        t = order[k]
        sum += last[t] - first[t]
        if (k == f) continue
        next_first = first[order[k + 1]]
        for (r = 1; r <= reportCount[t] && reports[t, r] <= last[t]; r++) {}
        report = r <= reportCount[t] ? reports[t, r] : next_first
        if (report > next_first) report = next_first
        waits += report - last[t]
      }
      printf "%d %d %d\n", (span - waits) * 1000000, span * 1000000, sum * 1000000
    }' "$@"
}

# Datagrams the PC's kernel dropped so far for want of room in a receive
# buffer.
pc_drops() {
  bash "$lan" exec "$prefix" pc cat /proc/net/snmp |
    awk '$1 == "Udp:" && !names { for (i = 2; i <= NF; i++) if ($i == "RcvbufErrors") column = i; names = 1; next }
         $1 == "Udp:" { print $column }'
}

# One ktu-fleet list, checked against the receivers started; clears
# listed_all when one is missed or listed twice.
list_round() { # NAME
  local status=0 drops
  drops=$(pc_drops)
  bash "$lan" exec "$prefix" pc "$fleet" list --listen 3 --json >"$work/list.json" \
    2>"$work/list.err" || status=$?
  drops=$(($(pc_drops) - drops))
  sed -n 's/^{"type":"receiver","mac":"\([0-9a-f-]*\)","address":"\([0-9.]*\)".*/\1 \2/p' \
    "$work/list.json" |
    sort >"$work/heard"
  local lines heard distinct missed twice
  lines=$(wc -l <"$work/list.json")
  heard=$(wc -l <"$work/heard")
  distinct=$(cut -d' ' -f1 "$work/heard" | sort -u | wc -l)
  missed=$(comm -23 "$work/expected" <(sort -u "$work/heard") | wc -l)
  twice=$(uniq -d "$work/heard" | wc -l)
  echo "  $1: exit $status, $lines lines, $distinct distinct MACs, $missed missed," \
    "$twice twice; $drops reports dropped by the PC's kernel"
  # A line per receiver, then the summary.
  if ((status != 0 || lines != receivers + 1 || heard != receivers || distinct != receivers ||
    missed != 0 || twice != 0)); then
    listed_all=0
    head -5 "$work/list.err" >&2
  fi
}

bench_list() {
  local receivers=200 n round started
  local n_rounds=${rounds:-3}
  echo "list: ktu-fleet list --listen 3 on $receivers receivers, each reporting once a second"
  echo "  load average at the start: $(load_average)"
  lan_up "$receivers"
  # One after another: their reports are spread over the second, as those
  # of receivers switched on at different times are.
  started=$(date +%s.%N)
  local logs=()
  for ((n = 1; n <= receivers; n++)); do
    start_sim "$n" "$work/list-rx$n.log"
    logs+=("$work/list-rx$n.log")
  done
  wait_reporting "${logs[@]}"
  echo "  $receivers receivers started and reporting in $(seconds_since "$started") s"
  for ((n = 1; n <= receivers; n++)); do
    printf '%s %s\n' "$(mac_of "$n")" "$(bash "$lan" address "rx$n")"
  done | sort >"$work/expected"
  listed_all=1
  for ((round = 1; round <= n_rounds; round++)); do
    list_round "round $round, reports spread over the second"
  done
  # Then all in step, as receivers switched on together are: held for
  # longer than their interval and let go at once, each sends its report
  # at once and then every second from then on.
  kill -STOP "${sim_pids[@]}"
  sleep 1.2
  kill -CONT "${sim_pids[@]}"
  sleep 0.5
  for ((round = 1; round <= n_rounds; round++)); do
    list_round "round $round, reports in step"
  done
  stop_sims
  started=$(date +%s.%N)
  lan_down
  echo "  test LAN taken down in $(seconds_since "$started") s"
  if ((listed_all)); then
    echo "  target (every receiver listed exactly once, in every round): holds"
  else
    echo "  target (every receiver listed exactly once, in every round): missed"
    target_missed=1
  fi
  echo "  load average at the end: $(load_average)"
}

# Set when a target does not hold; the figures are all shown first.
target_missed=0
listed_all=1
for part in "${parts[@]}"; do
  case $part in
    load) bench_load ;;
    list) bench_list ;;
  esac
done
# The script's status (a plain exit here hides the cleanup from shellcheck).
((!target_missed))
