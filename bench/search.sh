#!/usr/bin/env bash
# The automatic search against fd over one tree of about 306,000 folders.
# Three alternating runs, warm cache; medians of the whole-process wall time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BIN:-$root/build-bench/bin}
tree=${SEARCH_TREE:-/tmp/cliptessa-bench-tree}
command -v fdfind >/dev/null || { echo "fdfind is missing (package fd-find)"; exit 1; }

"$bin/bench_search" make "$tree"
# Warm the caches for both.
fdfind -t d . "$tree" >/dev/null
"$bin/bench_search" run "$tree" >/dev/null

now() { date +%s%N; }
ours=() peer=() stalls=()
for i in 1 2 3; do
  t0=$(now); out=$("$bin/bench_search" run "$tree"); t1=$(now)
  ours+=("$(( (t1 - t0) / 1000000 ))")
  stalls+=("$(sed -E 's/.*stall_ms ([0-9.]+).*/\1/' <<<"$out")")
  echo "  run $i: ours $(( (t1 - t0) / 1000000 )) ms ($out)"
  t0=$(now); fdfind -t d . "$tree" >/dev/null; t1=$(now)
  peer+=("$(( (t1 - t0) / 1000000 ))")
  echo "  run $i: fdfind -t d $(( (t1 - t0) / 1000000 )) ms"
done

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
m_ours=$(median "${ours[@]}")
m_peer=$(median "${peer[@]}")
m_stall=$(median "${stalls[@]}")
max_stall=$(printf '%s\n' "${stalls[@]}" | sort -g | tail -1)
ratio=$(awk -v a="$m_ours" -v b="$m_peer" 'BEGIN { printf "%.2f", a / b }')
folders=$(( $(fdfind -t d . "$tree" | wc -l) + 1 ))
echo "folders: $folders"
echo "auto_search median: $m_ours ms"
echo "fdfind -t d median: $m_peer ms"
echo "ratio (ours / fd): $ratio (target <= 1.0: $(awk -v r="$ratio" 'BEGIN { print (r <= 1.0) ? "met" : "NOT met" }'))"
echo "longest event-loop stall: median $m_stall ms, worst $max_stall ms"
