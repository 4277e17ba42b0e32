#!/usr/bin/env bash
# Packing a ~1 GB draft: its media are 2,000 small files plus a few large ones
# (listed by the draft), plus 100 MB of JSON in the draft folder. Same data, one run:
#   folder form: our pack run against `cp -a` of the same files   target ours / cp <= 0.70
#   zip form:    our zip writer against `zip -r -q` of the package  target zip / ours >= 2
set -euo pipefail
. "$(dirname "$0")/common.sh"
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_pack
rounds=${ROUNDS:-5}
zip_rounds=${ZIP_ROUNDS:-3}
src=$bench_data/pack/src
out=$bench_data/pack/out
draft=$src/drafts/BenchTrip

pack_source "$src"
echo "data: $(du -sh "$src" | cut -f1), $(find "$src/media" -type f | wc -l) media files"
cat -- "$src"/media/* "$draft/draft_content.json" > /dev/null  # warm the cache

# Folder form. Each side starts with no dirty pages of the other's output still being written back.
ours=() peer=()
for r in $(seq 1 "$rounds"); do
  rm -rf "$out"; mkdir -p "$out/peer" "$out/ours"; sync
  t0=$(now)
  mkdir -p "$out/peer/pkg/meta" && cp -a "$draft" "$out/peer/pkg/" && cp -a "$src/work/config.ini" "$out/peer/pkg/" \
    && cp -a "$src"/media/. "$out/peer/pkg/meta/"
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
pack_ratio=$(ratio "$m_ours" "$m_peer")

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
zip_ratio=$(ratio "$z_peer" "$z_ours")
rm -rf "$out"

printf 'pack folder: cp -a %.3f s, ours %.3f s (medians of %d)\n' "$m_peer" "$m_ours" "$rounds"
printf 'pack zip:    zip -r -q %.3f s, ours %.3f s (medians of %d)\n' "$z_peer" "$z_ours" "$zip_rounds"
echo "RATIO pack folder ours/cp-a $pack_ratio (target <= 0.70: $(met "$pack_ratio" 0.70))"
echo "RATIO pack zip-r/ours $zip_ratio (target >= 2: $(awk -v z="$zip_ratio" 'BEGIN { print (z >= 2) ? "met" : "NOT met" }'))"
at_most "$pack_ratio" 0.70 && awk -v z="$zip_ratio" 'BEGIN { exit !(z >= 2) }'
