#!/usr/bin/env bash
# Copy of a ~1 GB draft-like folder (900 MB incompressible media, 100 MB of
# JSON in many files): our copy engine against `cp -a`, same data, one run.
# Target: ours / cp <= 1.1 (median of the rounds).
set -euo pipefail
. "$(dirname "$0")/common.sh"
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_copy
data=$bench_data/copy
rounds=${ROUNDS:-5}
src=$data/src
out=$data/out

if [ ! -f "$src/.complete" ]; then
  rm -rf "$src"
  mkdir -p "$src/media" "$src/json"
  random_files "$src/media" 9 $((100 << 20)) "clip%d.mp4"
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

ours=() peer=()
cat -- "$src"/media/* > /dev/null  # warm the cache
for r in $(seq 1 "$rounds"); do
  rm -rf "$out"; sync
  t0=$(now); cp -a "$src" "$out"; t1=$(now)
  peer+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  cmp -s "$src/media/clip8.mp4" "$out/media/clip8.mp4" || { echo "cp copy differs"; exit 1; }
  rm -rf "$out"; sync
  t0=$(now); "$bin" "$src" "$out" > /dev/null; t1=$(now)
  ours+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  cmp -s "$src/media/clip8.mp4" "$out/media/clip8.mp4" || { echo "our copy differs"; exit 1; }
  [ "$(find "$out" -type f | wc -l)" = "$(find "$src" -type f | wc -l)" ] || { echo "file count differs"; exit 1; }
done
rm -rf "$out"

m_ours=$(median "${ours[@]}")
m_peer=$(median "${peer[@]}")
r=$(ratio "$m_ours" "$m_peer")
printf 'copy: cp -a %.3f s, ours %.3f s (medians of %d)\n' "$m_peer" "$m_ours" "$rounds"
echo "RATIO copy ours/cp-a $r (target <= 1.10: $(met "$r" 1.10))"
at_most "$r" 1.10
