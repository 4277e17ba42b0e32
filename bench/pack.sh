#!/usr/bin/env bash
# Packing a ~1 GB draft (900 MB incompressible media listed by the draft,
# 100 MB of JSON in the draft folder), same data, one run:
#   folder form: our pack run against `cp -a` of the same files   target ours / cp <= 1.1
#   zip form:    our zip writer against `zip -r -q` of the package  target zip / ours >= 2
set -euo pipefail
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_pack
data=${BENCH_DATA:-${TMPDIR:-/tmp}/cliptessa-bench}/pack
rounds=${ROUNDS:-5}
zip_rounds=${ZIP_ROUNDS:-3}
src=$data/src
out=$data/out
draft=$src/drafts/BenchTrip

if [ ! -f "$src/.complete" ]; then
  rm -rf "$src"
  mkdir -p "$src/media" "$src/work" "$src/cache" "$src/res" "$draft/textReading"
  for i in $(seq 1 9); do head -c 100M /dev/urandom > "$src/media/clip$i.mp4"; done
  python3 - "$draft" "$src/media" <<'PY'
import json, os, sys
draft, media = sys.argv[1], sys.argv[2]
rec = json.dumps({"id": "0" * 32, "path": media + "/clip1.mp4", "duration": 1234567,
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
value = [{"file_Path": f"{media}/clip{i}.mp4", "id": str(i)} for i in range(1, 10)]
with open(f"{draft}/draft_meta_info.json", "w") as f:
    json.dump({"draft_materials": [{"type": 0, "value": value}]}, f)
with open(f"{draft}/draft_agency_config.json", "w") as f:
    json.dump({"draft_path": draft}, f)
PY
  touch "$src/.complete"
fi
printf '[paths]\ndraft_path = %s\ncache_path = %s\nequip_path = %s\nmeta_path = \nmeta_path_simp = \n\n' \
  "$src/drafts" "$src/cache" "$src/res" > "$src/work/config.ini"
du -sh "$src" | awk '{print "data: " $1}'

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

cat -- "$src"/media/* "$draft/draft_content.json" > /dev/null  # warm the cache

# Folder form.
ours=() peer=()
# Each side starts with no dirty pages of the other's output still being written back.
for r in $(seq 1 "$rounds"); do
  rm -rf "$out"; mkdir -p "$out/peer" "$out/ours"; sync
  t0=$(now)
  mkdir -p "$out/peer/pkg/meta" && cp -a "$draft" "$out/peer/pkg/" && cp -a "$src/work/config.ini" "$out/peer/pkg/" \
    && cp -a "$src"/media/clip*.mp4 "$out/peer/pkg/meta/"
  peer+=("$(since "$t0")")
  [ "$r" -lt "$rounds" ] && rm -rf "$out/peer"
  sync
  t0=$(now)
  pkg=$("$bin" pack "$src/work" "$draft" "$out/ours" 2> /dev/null)
  ours+=("$(since "$t0")")
done
# Same tree and bytes (config.ini differs: ours holds the media lists).
diff -rq "$out/peer/pkg/BenchTrip" "$pkg/BenchTrip" > /dev/null || { echo "draft copies differ"; exit 1; }
diff -rq "$out/peer/pkg/meta" "$pkg/meta" > /dev/null || { echo "media copies differ"; exit 1; }
m_ours=$(median "${ours[@]}"); m_peer=$(median "${peer[@]}")
pack_ratio=$(awk -v a="$m_ours" -v b="$m_peer" 'BEGIN { print a / b }')

# Zip form, of the same package folder.
zours=() zpeer=()
for r in $(seq 1 "$zip_rounds"); do
  rm -f "$out/peer.zip" "$out/ours.zip"; sync
  t0=$(now); (cd "$pkg" && zip -r -q "$out/peer.zip" .); zpeer+=("$(since "$t0")")
  sync
  t0=$(now); "$bin" zip "$pkg" "$out/ours.zip" 2> /dev/null; zours+=("$(since "$t0")")
done
unzip -tq "$out/ours.zip" > /dev/null || { echo "our archive does not test"; exit 1; }
[ "$(unzip -Z1 "$out/ours.zip" | sort | md5sum)" = "$(unzip -Z1 "$out/peer.zip" | sort | md5sum)" ] \
  || { echo "archives list different entries"; exit 1; }
z_ours=$(median "${zours[@]}"); z_peer=$(median "${zpeer[@]}")
zip_ratio=$(awk -v a="$z_peer" -v b="$z_ours" 'BEGIN { print a / b }')
s_ours=$(stat -c %s "$out/ours.zip"); s_peer=$(stat -c %s "$out/peer.zip")
rm -rf "$out"

printf 'folder: cp -a     %.3f s (median of %d)\n' "$m_peer" "$rounds"
printf 'folder: ours      %.3f s (median of %d)\n' "$m_ours" "$rounds"
printf 'folder: ratio     %.2f ours/cp (target <= 1.10)\n' "$pack_ratio"
printf 'zip:    zip -r -q %.3f s (median of %d), %d bytes\n' "$z_peer" "$zip_rounds" "$s_peer"
printf 'zip:    ours      %.3f s (median of %d), %d bytes\n' "$z_ours" "$zip_rounds" "$s_ours"
printf 'zip:    speed-up  %.2f zip/ours (target >= 2)\n' "$zip_ratio"
awk -v p="$pack_ratio" -v z="$zip_ratio" 'BEGIN { exit !(p <= 1.10 && z >= 2) }'
