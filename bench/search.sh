#!/usr/bin/env bash
# The automatic search against `fdfind -t d -u` (it walks the same hidden
# folders as ours) over generated trees: two where nearly every folder is a
# leaf (about 306,000 and 1,000,000 folders), and one of about 300,000 folders
# in chains ten deep, where only 10% are leaves. Three alternating runs each,
# warm cache; medians of the whole-process wall time.
# Targets: ours / fd <= 0.40 on the leafy trees, <= 0.30 on the chains.
set -euo pipefail
. "$(dirname "$0")/common.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BIN:-$root/build-bench/bin}
command -v fdfind > /dev/null || { echo "fdfind is missing (package fd-find)"; exit 1; }
fd=$(readlink -f "$(command -v fdfind)")

status=0
for kind in 60 196 chains; do
  tree=${SEARCH_TREE:-/tmp/cliptessa-bench-tree}-$kind
  if [ "$kind" = chains ]; then
    "$bin/bench_search" chains "$tree"; target=0.30; what="folders, 10% leaves"
  else
    "$bin/bench_search" make "$tree" "$kind"; target=0.40; what=folders
  fi
  folders=$(( $("$fd" -t d -u . "$tree" | wc -l) + 1 ))  # also warms the cache
  "$bin/bench_search" run "$tree" > /dev/null

  ours=() peer=() stalls=()
  for i in 1 2 3; do
    t0=$(now); out=$("$bin/bench_search" run "$tree"); ours+=("$(since "$t0")")
    stalls+=("$(sed -E 's/.*stall_ms ([0-9.]+).*/\1/' <<< "$out")")
    t0=$(now); "$fd" -t d -u . "$tree" > /dev/null; peer+=("$(since "$t0")")
  done
  m_ours=$(median "${ours[@]}"); m_peer=$(median "${peer[@]}")
  r=$(ratio "$m_ours" "$m_peer")
  printf 'search %d %s: fdfind -t d -u %.3f s, ours %.3f s (medians of 3); longest event-loop stall %s ms\n' \
    "$folders" "$what" "$m_peer" "$m_ours" "$(printf '%s\n' "${stalls[@]}" | sort -g | tail -1)"
  echo "RATIO search $folders $what ours/fdfind-u $r (target <= $target: $(met "$r" "$target"))"
  at_most "$r" "$target" || status=1
done
exit $status
