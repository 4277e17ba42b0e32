#!/usr/bin/env bash
# The automatic search against `fdfind -t d -u` (it walks the same hidden
# folders as ours) over generated trees of about 306,000 and 1,000,000 folders.
# Three alternating runs each, warm cache; medians of the whole-process wall time.
# Target: ours / fd <= 0.40 on both.
set -euo pipefail
. "$(dirname "$0")/common.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BIN:-$root/build-bench/bin}
command -v fdfind > /dev/null || { echo "fdfind is missing (package fd-find)"; exit 1; }

status=0
for top in 60 196; do
  tree=${SEARCH_TREE:-/tmp/cliptessa-bench-tree}-$top
  "$bin/bench_search" make "$tree" "$top"
  folders=$(( $(fdfind -t d -u . "$tree" | wc -l) + 1 ))  # also warms the cache
  "$bin/bench_search" run "$tree" > /dev/null

  ours=() peer=() stalls=()
  for i in 1 2 3; do
    t0=$(now); out=$("$bin/bench_search" run "$tree"); ours+=("$(since "$t0")")
    stalls+=("$(sed -E 's/.*stall_ms ([0-9.]+).*/\1/' <<< "$out")")
    t0=$(now); fdfind -t d -u . "$tree" > /dev/null; peer+=("$(since "$t0")")
  done
  m_ours=$(median "${ours[@]}"); m_peer=$(median "${peer[@]}")
  r=$(ratio "$m_ours" "$m_peer")
  printf 'search %d folders: fdfind -t d -u %.3f s, ours %.3f s (medians of 3); longest event-loop stall %s ms\n' \
    "$folders" "$m_peer" "$m_ours" "$(printf '%s\n' "${stalls[@]}" | sort -g | tail -1)"
  echo "RATIO search $folders folders ours/fdfind-u $r (target <= 0.40: $(met "$r" 0.40))"
  at_most "$r" 0.40 || status=1
done
exit $status
