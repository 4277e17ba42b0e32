#!/usr/bin/env bash
# Packing a ~1 GB draft: its media are 2,000 small files plus a few large ones
# (listed by the draft), plus 100 MB of JSON in the draft folder. Same data, one run:
#   folder form: our pack run (flushed to the disk before its final name)
#                against `cp -a && sync` of the same files       target ours / cp <= 0.70
#   zip form:    the whole job of the command line, `cliptessa-cli pack --zip` (scan,
#                archive straight from the sources, flush, rename), against
#                `7z a -tzip -mx0 -mmt=8` of a tree in the package's layout (hard links
#                to the same files) followed by `sync` of its archive, the same flush
#                of the archive's data:           target ours / 7z <= 0.80
#                and both again on 2 cores (the first two this script may run on):
#                                                 target ours / 7z <= 1.30
# The peer's tree is prepared beforehand and not timed; ours also scans the draft's
# media list and saves its settings, which 7z does not.
set -euo pipefail
. "$(dirname "$0")/common.sh"
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_pack
rounds=${ROUNDS:-5}
zip_rounds=${ZIP_ROUNDS:-5}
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
    && cp -a "$src"/media/. "$out/peer/pkg/meta/" && sync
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

# Zip form: the whole job as the command line runs it, against 7z of the same files.
cli=${BENCH_BIN}/cliptessa-cli
tree=$out/tree
mkdir -p "$tree" "$out/home" "$out/zips"
cp -al "$draft" "$tree/BenchTrip"; cp -al "$src/media" "$tree/meta"; cp "$src/work/config.ini" "$tree/"
peer_zip() { (cd "$tree" && $1 7z a -tzip -mx0 -mmt=8 "$out/peer.zip" . > /dev/null && sync "$out/peer.zip"); }
our_zip() {
  HOME=$out/home CLIPTESSA_HOME=$src/work $1 "$cli" pack BenchTrip -o "$out/zips" --zip < /dev/null > /dev/null 2> "$out/err" \
    || { cat "$out/err"; exit 1; }
}
# Two of the cores this script was given, so the 2-core rows never leave its set.
two_cores=$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' \
  | awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); ++c) print c }' | head -2 | paste -sd,)
z8_ours=() z8_peer=() z2_ours=() z2_peer=()
# Each side starts with the other's archive gone and written back; which side
# goes first alternates, so that neither always meets the memory the other left.
for r in $(seq 1 "$zip_rounds"); do
  for cores in 8 2; do
    pin=""; [ "$cores" = 2 ] && pin="taskset -c $two_cores"
    sides=(peer ours); [ $((r % 2)) -eq 0 ] && sides=(ours peer)
    for side in "${sides[@]}"; do
      rm -f "$out/peer.zip" "$out/zips"/*; sync
      t0=$(now)
      if [ "$side" = peer ]; then peer_zip "$pin"; else our_zip "$pin"; fi
      eval "z${cores}_${side}+=($(since "$t0"))"
    done
  done
done
# One more of each, untimed, for the checks.
rm -f "$out/peer.zip" "$out/zips"/*
peer_zip ""; our_zip ""
ours_zip=$(ls "$out/zips"/*.zip)
unzip -tq "$ours_zip" > /dev/null || { echo "our archive does not test"; exit 1; }
# Ours also carries the package's manifest, which 7z neither hashes nor writes.
manifest='^checksums\.(xxh128|size)$'
[ "$(unzip -Z1 "$ours_zip" | grep -Ev "$manifest" | sort | md5sum)" = "$(unzip -Z1 "$out/peer.zip" | sort | md5sum)" ] \
  || { echo "archives list different entries"; exit 1; }
unzip -Z1 "$ours_zip" | grep -Eq "$manifest" || { echo "our archive lacks its manifest"; exit 1; }
z_ours=$(median "${z8_ours[@]}"); z_peer=$(median "${z8_peer[@]}")
z2o=$(median "${z2_ours[@]}"); z2p=$(median "${z2_peer[@]}")
zip_ratio=$(ratio "$z_ours" "$z_peer"); zip2_ratio=$(ratio "$z2o" "$z2p")
rm -rf "$out"

printf 'pack folder: cp -a && sync %.3f s, ours %.3f s (medians of %d)\n' "$m_peer" "$m_ours" "$rounds"
printf 'pack zip:    7z -mx0 -mmt=8 + sync %.3f s, pack --zip %.3f s (medians of %d)\n' "$z_peer" "$z_ours" "$zip_rounds"
printf 'pack zip, 2 cores: 7z + sync %.3f s, pack --zip %.3f s\n' "$z2p" "$z2o"
echo "RATIO pack folder ours/cp-a-sync $pack_ratio (target <= 0.70: $(met "$pack_ratio" 0.70))"
echo "RATIO pack zip ours/7z-mx0 $zip_ratio (target <= 0.80: $(met "$zip_ratio" 0.80))"
echo "RATIO pack zip 2 cores ours/7z-mx0 $zip2_ratio (target <= 1.30: $(met "$zip2_ratio" 1.30))"
at_most "$pack_ratio" 0.70 && at_most "$zip_ratio" 0.80 && at_most "$zip2_ratio" 1.30
