#!/usr/bin/env bash
# Many small files: 10,000 files of 4 KB (100 folders of 100) copied by our
# copy engine against `cp -a` of the same tree, and our peak memory when the
# tree holds 100,000 such files. Targets: ours / cp <= 0.6 (median of the
# rounds); peak RSS at 100,000 files <= 50 MB.
set -euo pipefail
. "$(dirname "$0")/common.sh"
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_copy
data=$bench_data/smallcopy
rounds=${ROUNDS:-5}
out=$data/out
gnu_time=/usr/bin/time
[ -x "$gnu_time" ] || { echo "GNU time is needed (apt-get install time)"; exit 1; }

# small_tree DIR FOLDERS: FOLDERS folders of 100 files of 4 KB each.
small_tree() {
  if [ ! -f "$1/.complete" ]; then
    rm -rf "$1"
    python3 - "$1" "$2" <<'PY'
import os, sys
root, folders = sys.argv[1], int(sys.argv[2])
for d in range(folders):
    os.makedirs(f"{root}/d{d:04d}")
    for f in range(100):
        with open(f"{root}/d{d:04d}/f{f:03d}.bin", "wb") as fh:
            fh.write(os.urandom(4096))
PY
    touch "$1/.complete"
  fi
}
small_tree "$data/10k" 100
small_tree "$data/100k" 1000

# timed NAME CMD...: runs CMD as a plain process; appends its wall seconds to
# the array NAME and its CPU seconds to NAME_cpu, and sets $peak_kb.
timed() {
  local -n wall=$1 cpu=$1_cpu
  shift
  local t0 stats
  t0=$(now)
  "$gnu_time" -f '%U %S %M' -o "$data/time.txt" "$@" > /dev/null
  wall+=("$(since "$t0")")
  read -r u s peak_kb < "$data/time.txt"
  cpu+=("$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')")
}

same_tree() {
  [ "$(find "$2" -type f | wc -l)" = "$(find "$1" -type f | wc -l)" ] || { echo "$3: file count differs"; exit 1; }
  cmp -s "$1/d0099/f099.bin" "$2/d0099/f099.bin" || { echo "$3: a file differs"; exit 1; }
}

src=$data/10k
files=$(find "$src" -type f -name "*.bin" | wc -l)
echo "data: $files files of 4 KB in $(find "$src" -mindepth 1 -type d | wc -l) folders"
find "$src" -type f -exec cat {} + > /dev/null  # warm the cache
ours=() ours_cpu=() peer=() peer_cpu=()
for r in $(seq 1 "$rounds"); do
  rm -rf "$out"; sync
  timed peer cp -a "$src" "$out"
  same_tree "$src" "$out" "cp -a"
  rm -rf "$out"; sync
  timed ours "$bin" "$src" "$out"
  rss_10k=$peak_kb
  same_tree "$src" "$out" ours
done
rm -rf "$out"

m_ours=$(median "${ours[@]}"); m_peer=$(median "${peer[@]}")
us_ours=$(awk -v c="$(median "${ours_cpu[@]}")" -v n="$files" 'BEGIN { printf "%.0f", c * 1e6 / n }')
us_peer=$(awk -v c="$(median "${peer_cpu[@]}")" -v n="$files" 'BEGIN { printf "%.0f", c * 1e6 / n }')
r=$(ratio "$m_ours" "$m_peer")
printf 'small files: cp -a %.3f s (%s us CPU a file), ours %.3f s (%s us CPU a file, peak %d MB) (medians of %d)\n' \
  "$m_peer" "$us_peer" "$m_ours" "$us_ours" "$((rss_10k / 1024))" "$rounds"
echo "RATIO smallcopy ours/cp-a $r (target <= 0.60: $(met "$r" 0.60))"

big=$data/100k
find "$big" -type f -exec cat {} + > /dev/null
rm -rf "$out"; sync
dummy=() dummy_cpu=()
timed dummy "$bin" "$big" "$out"
same_tree "$big" "$out" ours
rm -rf "$out"
mb=$(awk -v k="$peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')
echo "RATIO smallcopy-rss-100k MB $mb (target <= 50: $(met "$mb" 50))"

at_most "$r" 0.60 && at_most "$mb" 50
