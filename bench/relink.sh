#!/usr/bin/env bash
# Relink of a draft with 10 missing clips over a generated tree of about 306,000
# folders, against the disk search for those clips' names alone (the same walk,
# without the hashes and the rewrite). `fdfind` for the same names is shown beside.
# Three alternating runs each, warm cache; medians of the programs' own times.
# Target: relink / search alone <= 1.5.
set -euo pipefail
. "$(dirname "$0")/common.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BIN:-$root/build-bench/bin}
tree=${RELINK_TREE:-$bench_data/relink-tree}
draft=$bench_data/relink-draft/Trip
"$bin/bench_relink" make "$tree" "$draft"
"$bin/bench_relink" search "$tree" "$draft" > /dev/null  # warms the cache

field() { sed -E 's/.*seconds ([0-9.]+).*/\1/' <<< "$1"; }
alone=() whole=() peer=()
pattern='^clip[0-9]\.mp4$'
for i in 1 2 3; do
  alone+=("$(field "$("$bin/bench_relink" search "$tree" "$draft")")")
  out=$("$bin/bench_relink" relink "$tree" "$draft")
  whole+=("$(field "$out")")
  if command -v fdfind > /dev/null; then
    t0=$(now); fdfind -u -t f "$pattern" "$tree" > /dev/null; peer+=("$(since "$t0")")
  fi
done
m_alone=$(median "${alone[@]}"); m_whole=$(median "${whole[@]}")
r=$(ratio "$m_whole" "$m_alone")
printf 'relink over ~306,000 folders, 10 missing clips: search alone %.3f s, relink %.3f s (%s)' \
  "$m_alone" "$m_whole" "$(sed -E 's/^seconds [0-9.]+ folders [0-9]+ //' <<< "$out")"
[ ${#peer[@]} -gt 0 ] && printf '; fdfind -u -t f %.3f s' "$(median "${peer[@]}")"
printf ' (medians of 3)\n'
echo "RATIO relink over search alone $r (target <= 1.50: $(met "$r" 1.50))"
at_most "$r" 1.50
