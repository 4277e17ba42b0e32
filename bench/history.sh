#!/usr/bin/env bash
# Long path lists take linear time: a history of N folders loaded, given N
# more in front (half already in it) and saved, and an automatic search that
# finds N Draft roots, each at N and 10N (defaults 100,000 and 1,000,000
# history entries; 10,000 and 100,000 finds). Medians of three runs; prints the
# time ratio for 10x the input. Targets: search <= 12 (linear: 10); history
# <= 20, since its steps are exactly linear (the program prints them) but at a
# million entries the index no longer fits the processor's caches: each step
# costs about 0.5 us instead of 0.3 us (a list rebuilt per push took about 40
# minutes for the million).
set -euo pipefail
. "$(dirname "$0")/common.sh"
bin=${BENCH_BIN:?BENCH_BIN not set}
data=$bench_data/history
mkdir -p "$data"
rounds=${ROUNDS:-3}
status=0

# total LINE: load + pushes + save of a bench_history history line, in seconds.
total() { sed -E 's/.*load ([0-9.]+) s, [0-9]+ pushes ([0-9.]+) s, save ([0-9.]+) s.*/\1 \2 \3/' <<< "$1" | awk '{ print $1 + $2 + $3 }'; }

declare -A t
for n in ${HISTORY_SMALL:-100000} ${HISTORY_BIG:-1000000}; do
  runs=()
  for r in $(seq 1 "$rounds"); do
    line=$("$bin/bench_history" history "$n" "$data/work")
    echo "  $line"
    runs+=("$(total "$line")")
  done
  t[h$n]=$(median "${runs[@]}")
  printf 'history %d: load + pushes + save %.3f s (median of %d)\n' "$n" "${t[h$n]}" "$rounds"
done
rm -rf "$data/work"
r=$(ratio "${t[h${HISTORY_BIG:-1000000}]}" "${t[h${HISTORY_SMALL:-100000}]}")
echo "RATIO history 10x entries $r (target <= 20: $(met "$r" 20))"
at_most "$r" 20 || status=1

for n in ${FINDS_SMALL:-10000} ${FINDS_BIG:-100000}; do
  tree=$data/finds-$n
  "$bin/bench_history" finds "$n" "$tree" > /dev/null  # builds it and warms the cache
  runs=()
  for r in $(seq 1 "$rounds"); do
    line=$("$bin/bench_history" finds "$n" "$tree")
    echo "  $line"
    runs+=("$(sed -E 's/.*: ([0-9.]+) s.*/\1/' <<< "$line")")
  done
  t[f$n]=$(median "${runs[@]}")
  printf 'search finding %d Draft roots: %.3f s (median of %d)\n' "$n" "${t[f$n]}" "$rounds"
done
r=$(ratio "${t[f${FINDS_BIG:-100000}]}" "${t[f${FINDS_SMALL:-10000}]}")
echo "RATIO search 10x finds $r (target <= 12: $(met "$r" 12))"
at_most "$r" 12 || status=1
exit $status
