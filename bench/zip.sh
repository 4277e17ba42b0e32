#!/usr/bin/env bash
# Zip of a ~1 GB package (900 MB incompressible media, ~100 MB of JSON), same
# data, one run: our zip writer against
#   `7z -tzip -mx=1 -mmt=8` (when 7z is installed: apt-get install p7zip-full)
#   store only: `zip -0 -r -q`, and `7z -tzip -mx=0` when 7z is installed
# plus our peak RSS. Target: ours / store-only <= 1.5 (median of the rounds).
set -euo pipefail
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_pack
data=${BENCH_DATA:-${TMPDIR:-/tmp}/cliptessa-bench}/zip
rounds=${ROUNDS:-3}
pkg=$data/pkg
out=$data/out

if [ ! -f "$pkg/.complete" ]; then
  rm -rf "$pkg"
  mkdir -p "$pkg/meta" "$pkg/BenchTrip/textReading"
  for i in $(seq 1 9); do head -c 100M /dev/urandom > "$pkg/meta/clip$i.mp4"; done
  python3 - "$pkg/BenchTrip" <<'PY'
import json, sys
draft = sys.argv[1]
rec = json.dumps({"id": "0" * 32, "path": "D:/素材/clip1.mp4", "duration": 1234567,
                  "content": "<font size=\"8\">字幕内容 %d</font>"}, ensure_ascii=False)
def blob(n, size):
    parts, total, i = [], 0, 0
    while total < size:
        r = rec.replace("%d", str(n * 1000003 + i)); parts.append(r); total += len(r.encode()) + 1; i += 1
    return ("[" + ",".join(parts) + "]").encode()
with open(f"{draft}/draft_content.json", "wb") as f:
    f.write(blob(0, 60 << 20))
for k in range(400):
    with open(f"{draft}/textReading/{k}.json", "wb") as f:
        f.write(blob(k + 1, 100 << 10))
PY
  printf '[paths]\ndraft_path = D:/草稿\n' > "$pkg/config.ini"
  touch "$pkg/.complete"
fi
du -sh --exclude=.complete "$pkg" | awk '{print "data: " $1}'

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
have7z=0; command -v 7z > /dev/null && have7z=1

cat -- "$pkg"/meta/* "$pkg"/BenchTrip/draft_content.json > /dev/null  # warm the cache
mkdir -p "$out"
ours=() store=() sz1=() sz0=() rss=()
for r in $(seq 1 "$rounds"); do
  rm -f "$out"/*.zip; sync
  t0=$(now); (cd "$pkg" && zip -0 -r -q "$out/store.zip" .); store+=("$(since "$t0")")
  if [ "$have7z" = 1 ]; then
    sync; t0=$(now); (cd "$pkg" && 7z a -tzip -mx=1 -mmt=8 "$out/7z.zip" . > /dev/null); sz1+=("$(since "$t0")")
    sync; t0=$(now); (cd "$pkg" && 7z a -tzip -mx=0 "$out/7z0.zip" . > /dev/null); sz0+=("$(since "$t0")")
  fi
  sync
  t0=$(now)
  /usr/bin/time -f '%M' -o "$out/rss" "$bin" zip "$pkg" "$out/ours.zip" 2> /dev/null
  ours+=("$(since "$t0")")
  rss+=("$(cat "$out/rss")")
done
unzip -tq "$out/ours.zip" > /dev/null || { echo "our archive does not test"; exit 1; }
if [ "$have7z" = 1 ]; then 7z t "$out/ours.zip" > /dev/null || { echo "7z does not test our archive"; exit 1; }; fi
python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert all(i.compress_type == 8 for i in z.infolist() if not i.is_dir()), "not all Deflate"' \
  "$out/ours.zip" || { echo "our archive holds entries that are not Deflate"; exit 1; }

m_ours=$(median "${ours[@]}"); m_store=$(median "${store[@]}"); m_rss=$(median "${rss[@]}")
s_ours=$(stat -c %s "$out/ours.zip"); s_store=$(stat -c %s "$out/store.zip")
printf 'zip: store (zip -0)        %.3f s (median of %d), %d bytes\n' "$m_store" "$rounds" "$s_store"
if [ "$have7z" = 1 ]; then
  printf 'zip: 7z -mx=1 -mmt=8       %.3f s (median of %d), %d bytes\n' "$(median "${sz1[@]}")" "$rounds" \
    "$(stat -c %s "$out/7z.zip")"
  printf 'zip: 7z -mx=0 (store)      %.3f s (median of %d)\n' "$(median "${sz0[@]}")" "$rounds"
else
  echo 'zip: 7z not installed (apt-get install p7zip-full), no 7z figures'
fi
printf 'zip: ours                  %.3f s (median of %d), %d bytes, peak RSS %d MB\n' "$m_ours" "$rounds" "$s_ours" \
  $((m_rss / 1024))
if [ "$have7z" = 1 ]; then
  printf 'zip: ratio ours/7z-mx1     %.2f\n' "$(awk -v a="$m_ours" -v b="$(median "${sz1[@]}")" 'BEGIN { print a / b }')"
fi
ratio=$(awk -v a="$m_ours" -v b="$m_store" 'BEGIN { print a / b }')
printf 'zip: ratio ours/store      %.2f (target <= 1.50)\n' "$ratio"
rm -rf "$out"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }'
