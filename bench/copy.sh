#!/usr/bin/env bash
# Copy of a ~1 GB draft-like folder (900 MB incompressible media, 100 MB of
# JSON in many files): our copy engine against `cp -a`, same data, one run.
# Target: ours / cp <= 1.1 (median of the rounds).
set -euo pipefail
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_copy
data=${BENCH_DATA:-${TMPDIR:-/tmp}/cliptessa-bench}/copy
rounds=${ROUNDS:-5}
src=$data/src
out=$data/out

if [ ! -f "$src/.complete" ]; then
  rm -rf "$src"
  mkdir -p "$src/media" "$src/json"
  for i in $(seq 1 9); do head -c 100M /dev/urandom > "$src/media/clip$i.mp4"; done
  python3 - "$src/json" <<'PY'
import os, sys, json
root = sys.argv[1]
rec = json.dumps({"id": "0" * 32, "path": "C:/Users/someone/Videos/clip.mp4", "duration": 1234567,
                  "text": "<font size=\"8\">字幕内容</font>"}, ensure_ascii=False)
blob = ("[" + ",".join([rec] * 300) + "]").encode()
for d in range(20):
    os.makedirs(f"{root}/d{d}", exist_ok=True)
    for f in range(100):
        with open(f"{root}/d{d}/draft_{f}.json", "wb") as fh:
            fh.write(blob[: 50 * 1024])
PY
  touch "$src/.complete"
fi
du -sh "$src" | awk '{print "data: " $1}'

now() { date +%s.%N; }
ours=() peer=()
cat -- "$src"/media/* > /dev/null  # warm the cache
for r in $(seq 1 "$rounds"); do
  rm -rf "$out"; sync
  t0=$(now); cp -a "$src" "$out"; t1=$(now)
  peer+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  cmp -s "$src/media/clip9.mp4" "$out/media/clip9.mp4" || { echo "cp copy differs"; exit 1; }
  rm -rf "$out"; sync
  t0=$(now); "$bin" "$src" "$out" > /dev/null; t1=$(now)
  ours+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  cmp -s "$src/media/clip9.mp4" "$out/media/clip9.mp4" || { echo "our copy differs"; exit 1; }
  [ "$(find "$out" -type f | wc -l)" = "$(find "$src" -type f | wc -l)" ] || { echo "file count differs"; exit 1; }
done
rm -rf "$out"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_ours=$(median "${ours[@]}")
m_peer=$(median "${peer[@]}")
ratio=$(awk -v a="$m_ours" -v b="$m_peer" 'BEGIN { print a / b }')
printf 'cp -a:   %.3f s (median of %d)\n' "$m_peer" "$rounds"
printf 'ours:    %.3f s (median of %d)\n' "$m_ours" "$rounds"
printf 'ratio:   %.2f (target <= 1.10)\n' "$ratio"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.10) }'
