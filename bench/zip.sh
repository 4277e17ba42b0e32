#!/usr/bin/env bash
# Zip of the ~1 GB package a pack makes (the pack benchmark's media: 2,000 small
# files and a few large ones, all incompressible, plus ~100 MB of JSON), same
# data, one run: our zip writer against
#   store only: `zip -0 -r -q`, and `7z -tzip -mx=0`
#   fast deflate: `7z -tzip -mx=1 -mmt=N`, and `pigz` over a tar of the same files
# on idle cores and again with a busy loop on every core (other programs' load),
# plus our peak RSS; and the CPU time (user + system) our zip spends on the
# media alone (1 GB of pictures and video that do not shrink).
# Targets: ours / store-only <= 1.5; ours no slower than 7z -mx=1 and pigz,
# idle and under load; at most 2 CPU-seconds per GB of media.
set -euo pipefail
. "$(dirname "$0")/common.sh"
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_pack
rounds=${ROUNDS:-3}
pkg=$bench_data/zip/pkg
out=$bench_data/zip/out
cores=$(nproc)

zip_package "$pkg"
echo "data: $(du -sh "$pkg" | cut -f1)"
have7z=0; command -v 7z > /dev/null && have7z=1
havepigz=0; command -v pigz > /dev/null && havepigz=1

cat -- "$pkg"/meta/* "$pkg"/BenchTrip/draft_content.json > /dev/null  # warm the cache
mkdir -p "$out"
trap 'idle_cores; rm -rf "$out"' EXIT

# One round of every tool; times go to the arrays named by the prefix ($1).
round() {
  local p=$1 t0
  rm -f "$out"/*; sync
  t0=$(now); (cd "$pkg" && zip -0 -r -q "$out/store.zip" .); eval "${p}_store+=($(since "$t0"))"
  if [ "$have7z" = 1 ]; then
    sync; t0=$(now); (cd "$pkg" && 7z a -tzip -mx=1 -mmt="$cores" "$out/7z.zip" . > /dev/null)
    eval "${p}_7z+=($(since "$t0"))"
    sync; t0=$(now); (cd "$pkg" && 7z a -tzip -mx=0 "$out/7z0.zip" . > /dev/null); eval "${p}_7z0+=($(since "$t0"))"
  fi
  if [ "$havepigz" = 1 ]; then
    sync; t0=$(now); tar -C "$pkg" -cf - . | pigz -1 -p "$cores" > "$out/pigz.tgz"; eval "${p}_pigz+=($(since "$t0"))"
  fi
  sync; t0=$(now)
  /usr/bin/time -f '%M %P' -o "$out/rss" "$bin" zip "$pkg" "$out/ours.zip" 2> /dev/null
  eval "${p}_ours+=($(since "$t0"))"
  eval "${p}_rss+=($(cut -d' ' -f1 "$out/rss"))"
  eval "${p}_cpu+=($(cut -d' ' -f2 "$out/rss" | tr -d %))"
}

idle_store=() idle_7z=() idle_7z0=() idle_pigz=() idle_ours=() idle_rss=() idle_cpu=()
busy_store=() busy_7z=() busy_7z0=() busy_pigz=() busy_ours=() busy_rss=() busy_cpu=()
for r in $(seq 1 "$rounds"); do round idle; done
unzip -tq "$out/ours.zip" > /dev/null || { echo "our archive does not test"; exit 1; }
if [ "$have7z" = 1 ]; then 7z t "$out/ours.zip" > /dev/null || { echo "7z does not test our archive"; exit 1; }; fi
python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; assert all(i.compress_type == 8 for i in z.infolist() if not i.is_dir()), "not all Deflate"' \
  "$out/ours.zip" || { echo "our archive holds entries that are not Deflate or does not read"; exit 1; }
s_ours=$(stat -c %s "$out/ours.zip"); s_store=$(stat -c %s "$out/store.zip")
busy_cores "$cores"
for r in $(seq 1 "$rounds"); do round busy; done
idle_cores

status=0
# CPU per GB of media: the media folder alone, idle, medians of the rounds.
cpu=()
for r in $(seq 1 "$rounds"); do
  rm -f "$out/media.zip"; sync
  /usr/bin/time -f '%U %S' -o "$out/cpu" "$bin" zip "$pkg/meta" "$out/media.zip" 2> /dev/null
  cpu+=("$(awk '{ print $1 + $2 }' "$out/cpu")")
done
media_bytes=$(du -sb "$pkg/meta" | cut -f1)
per_gb=$(awk -v c="$(median "${cpu[@]}")" -v b="$media_bytes" 'BEGIN { printf "%.2f", c / (b / 1e9) }')
printf 'zip of the media alone (%d MB): %s CPU-s (user + system, median of %d)\n' $((media_bytes >> 20)) \
  "$(median "${cpu[@]}")" "$rounds"
echo "RATIO zip CPU-s per GB of media $per_gb (target <= 2.00: $(met "$per_gb" 2.00))"
at_most "$per_gb" 2.00 || status=1
rm -f "$out/media.zip"

for p in idle busy; do
  eval "m_ours=\$(median \"\${${p}_ours[@]}\") m_store=\$(median \"\${${p}_store[@]}\")"
  eval "m_rss=\$(median \"\${${p}_rss[@]}\") m_cpu=\$(median \"\${${p}_cpu[@]}\")"
  label=$p; [ "$p" = busy ] && label="busy ($cores busy loops)"
  printf 'zip %s: ours %.3f s at %s%% CPU, %d bytes, peak RSS %d MB; store (zip -0) %.3f s, %d bytes\n' \
    "$label" "$m_ours" "$m_cpu" "$s_ours" $((m_rss / 1024)) "$m_store" "$s_store"
  r=$(ratio "$m_ours" "$m_store")
  if [ "$p" = idle ]; then
    echo "RATIO zip ours/store $r (target <= 1.50: $(met "$r" 1.50)), peak RSS $((m_rss / 1024)) MB; not the same work: store deflates nothing ($s_store bytes), ours deflates what shrinks ($s_ours bytes)"
    at_most "$r" 1.50 || status=1
  else
    echo "RATIO zip under load ours/store $r"
  fi
  if [ "$have7z" = 1 ]; then
    eval "m_7z=\$(median \"\${${p}_7z[@]}\") m_7z0=\$(median \"\${${p}_7z0[@]}\")"
    printf 'zip %s: 7z -mx=1 -mmt=%d %.3f s; 7z -mx=0 %.3f s\n' "$label" "$cores" "$m_7z" "$m_7z0"
    r=$(ratio "$m_ours" "$m_7z")
    echo "RATIO zip $p ours/7z-mx1 $r (target <= 1.00: $(met "$r" 1.00)); not the same work: 7z deflates every file ($(stat -c %s "$out/7z.zip") bytes), ours only what shrinks"
    at_most "$r" 1.00 || status=1
  fi
  if [ "$havepigz" = 1 ]; then
    eval "m_pigz=\$(median \"\${${p}_pigz[@]}\")"
    printf 'zip %s: tar | pigz -1 -p %d %.3f s\n' "$label" "$cores" "$m_pigz"
    r=$(ratio "$m_ours" "$m_pigz")
    echo "RATIO zip $p ours/pigz $r (target <= 1.00: $(met "$r" 1.00)); not the same work: pigz deflates one tar stream of everything ($(stat -c %s "$out/pigz.tgz") bytes), ours each file that shrinks"
    at_most "$r" 1.00 || status=1
  fi
done
exit $status
