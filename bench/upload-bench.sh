#!/usr/bin/env bash
# The upload benchmark: ktu uploading a 65535-byte image (64 blocks) to q41sim
# on the test LAN, against bare-upload doing the same 64 exchanges with bare
# sendto and recvfrom. Runs alternate; both are timed the same way, from the
# simulator's wire log (first block received to last reply sent), so start-up
# and discovery do not count. Also reports peak resident memory of a whole
# ktu session against a program that only reads words from standard input.
#
#   bash bench/upload-bench.sh [RUNS]      (as root; default 15 runs of each)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
lan=tests/lan/lan.sh

cmake --preset release >/dev/null
cmake --build --preset release --target ktu q41sim bare-upload read-words read-words-static >/dev/null
bin=build/release
ktu=$bin/ktu
sim=$bin/tools/q41sim/q41sim
bare=$bin/bench/bare-upload
words=$bin/bench/read-words

work=$(mktemp -d)
prefix=$(bash $lan prefix)
sim_pid=
cleanup() {
  [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  bash $lan down "$prefix" || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

bash $lan up "$prefix" 1 >/dev/null
receiver=$(bash $lan address rx1)
head -c 65535 /dev/urandom >"$work/image.bin"
printf 'load %s\nexit\n' "$work/image.bin" >"$work/session.txt"

# Two reports, just after the client has started, so that the tool is
# selected at once and no report arrives during an upload: the bare client
# then needs no filtering of its own.
start_sim() {
  sleep 0.2
  bash $lan exec "$prefix" rx1 "$sim" --ip "$receiver" --interval-ms 100 --status-count 2 \
    >"$work/wire.log" &
  sim_pid=$!
}
stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

# Microseconds from the first block received to the last reply sent.
upload_time() {
  awk '$2 == "rx" && $5 ~ /:6486$/ && !first { first = $1 }
       $2 == "tx" && $3 ~ /:6486$/ { last = $1 }
       END { printf "%d\n", (last - first) * 1000000 }' "$work/wire.log"
}

: >"$work/ktu.times"
: >"$work/bare.times"
for ((i = 0; i < runs; i++)); do
  bash $lan exec "$prefix" pc "$ktu" <"$work/session.txt" >"$work/ktu.out" &
  client=$!
  start_sim
  wait "$client"
  stop_sim
  grep -q '^ Loading \.\{63\} Download complete\.$' "$work/ktu.out" ||
    { echo "ktu upload failed:"; cat "$work/ktu.out"; exit 1; }
  upload_time >>"$work/ktu.times"

  start_sim
  sleep 0.3
  bash $lan exec "$prefix" pc "$bare" "$receiver" "$work/image.bin"
  stop_sim
  upload_time >>"$work/bare.times"
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ktu_median=$(median "$work/ktu.times")
bare_median=$(median "$work/bare.times")

bash $lan exec "$prefix" pc /usr/bin/time -o "$work/ktu.rss" -v "$ktu" <"$work/session.txt" \
  >/dev/null &
client=$!
start_sim
wait "$client"
stop_sim
ktu_rss=$(awk -F: '/Maximum resident set size/ { print $2 + 0 }' "$work/ktu.rss")
peak_rss() {
  /usr/bin/time -v "$1" <"$work/session.txt" 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { print $2 + 0 }'
}
words_rss=$(peak_rss "$words")
words_static_rss=$(peak_rss "$words-static")

echo "upload of 65535 bytes (64 blocks), median of $runs runs each:"
echo "  ktu          ${ktu_median} us"
echo "  bare client  ${bare_median} us"
awk -v k="$ktu_median" -v b="$bare_median" 'BEGIN { printf "  ratio        %.3f\n", k / b }'
echo "peak resident memory:"
echo "  ktu session  ${ktu_rss} KiB"
echo "  read-words   ${words_rss} KiB (libstdc++ shared, the default)"
echo "  read-words   ${words_static_rss} KiB (libstdc++ static, as ktu is linked)"
awk -v k="$ktu_rss" -v w="$words_rss" -v s="$words_static_rss" \
  'BEGIN { printf "  ratio        %.3f against the default, %.3f like for like\n", k / w, k / s }'
