#!/usr/bin/env bash
# What the flush before each final name costs: pack to folder of a draft whose
# media are 2,000 small files plus 4 big ones, on one file system, each run
# starting with nothing dirty:
#   ours with the flush / ours without it       target <= 1.3
#   ours with the flush / `cp -a && sync`        target <= 0.8
# and, for scale, what the disk alone needs to take as many bytes durably
# (eight dd from /dev/zero with fdatasync side by side, as the copy's eight
# workers write), and whether the kernel throttles background writeback on
# that disk (a disk that reports itself rotational gets a short queue for it
# after an idle pause: the flushed run then waits on that queue).
set -euo pipefail
. "$(dirname "$0")/common.sh"
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_pack
rounds=${ROUNDS:-7}
src=$bench_data/durable/src
out=$bench_data/durable/out
draft=$src/drafts/Durable

if [ ! -f "$src/.complete-v1" ]; then
  rm -rf "$src"
  mkdir -p "$src/work" "$src/cache" "$src/res" "$draft"
  random_files "$src/media" 2000 $((16 << 10)) "img%04d.jpg"
  random_files "$src/media" 4 $((32 << 20)) "clip%d.mp4"
  python3 - "$draft" "$src/media" <<'PY'
import json, os, sys
draft, media = sys.argv[1], sys.argv[2]
value = [{"file_Path": f"{media}/{n}", "id": str(i)} for i, n in enumerate(sorted(os.listdir(media)))]
with open(f"{draft}/draft_meta_info.json", "w") as f:
    json.dump({"draft_materials": [{"type": 0, "value": value}]}, f)
for name in ("draft_content.json", "draft_agency_config.json"):
    with open(f"{draft}/{name}", "w") as f:
        json.dump({"draft_path": draft}, f)
PY
  touch "$src/.complete-v1"
fi
printf '[paths]\ndraft_path = %s\ncache_path = %s\nequip_path = %s\nmeta_path = \nmeta_path_simp = \n\n' \
  "$src/drafts" "$src/cache" "$src/res" > "$src/work/config.ini"
echo "data: $(du -sh "$src/media" | cut -f1), $(find "$src/media" -type f | wc -l) media files"
cat -- "$src"/media/* > /dev/null  # warm the cache

flushed=() loose=() peer=()
for r in $(seq 1 "$rounds"); do
  rm -rf "$out"; mkdir -p "$out/flushed" "$out/loose" "$out/peer"; sync
  t0=$(now)
  mkdir -p "$out/peer/pkg/meta" && cp -a "$draft" "$out/peer/pkg/" && cp -a "$src/work/config.ini" "$out/peer/pkg/" \
    && cp -a "$src"/media/. "$out/peer/pkg/meta/" && sync
  peer+=("$(since "$t0")")
  # Ours with and without the flush take turns going first.
  sides=(loose flushed); [ $((r % 2)) -eq 0 ] && sides=(flushed loose)
  for side in "${sides[@]}"; do
    sync
    t0=$(now)
    if [ "$side" = loose ]; then
      BENCH_NO_FLUSH=1 "$bin" pack "$src/work" "$draft" "$out/loose" > /dev/null 2>&1
      loose+=("$(since "$t0")")
    else
      pkg=$("$bin" pack "$src/work" "$draft" "$out/flushed" 2> /dev/null)
      flushed+=("$(since "$t0")")
    fi
  done
done
diff -rq "$src/media" "$pkg/meta" > /dev/null || { echo "media copies differ"; exit 1; }
# The disk's own floor: as many bytes written by dd and flushed, nothing read or hashed.
mib=$(du -sm "$pkg" | cut -f1)
floor=()
for r in 1 2 3; do
  sync
  t0=$(now)
  for k in 1 2 3 4 5 6 7 8; do
    dd if=/dev/zero of="$out/floor$k" bs=1M count=$(((mib + 7) / 8)) conv=fdatasync status=none &
  done
  wait
  floor+=("$(since "$t0")")
  rm -f "$out"/floor*
done
# The whole disk that holds the data (its partition's parent, else itself).
mounted=$(findmnt -no SOURCE --target "$bench_data" 2> /dev/null || true)
disk=$(lsblk -ndo PKNAME "$mounted" 2> /dev/null || true)
[ -n "$disk" ] || disk=${mounted#/dev/}
wbt=$(cat "/sys/block/$disk/queue/wbt_lat_usec" 2> /dev/null || echo unknown)
rotational=$(cat "/sys/block/$disk/queue/rotational" 2> /dev/null || echo unknown)
rm -rf "$out"
m_flushed=$(median "${flushed[@]}"); m_loose=$(median "${loose[@]}"); m_peer=$(median "${peer[@]}")
cost=$(ratio "$m_flushed" "$m_loose")
against=$(ratio "$m_flushed" "$m_peer")
printf 'pack folder: without flush %.3f s, with flush %.3f s, cp -a && sync %.3f s (medians of %d)\n' \
  "$m_loose" "$m_flushed" "$m_peer" "$rounds"
m_floor=$(median "${floor[@]}")
printf 'the disk alone: 8 dd of the same %d MiB with fdatasync %.3f s, %s times ours without flush\n' \
  "$mib" "$m_floor" "$(ratio "$m_floor" "$m_loose")"
echo "the disk ${disk:-?}: rotational $rotational, writeback throttling wbt_lat_usec $wbt (0: off)"
echo "RATIO durable pack flushed/unflushed $cost (target <= 1.3: $(met "$cost" 1.3))"
echo "RATIO durable pack flushed/cp-a-sync $against (target <= 0.8: $(met "$against" 0.8))"
at_most "$cost" 1.3 && at_most "$against" 0.8
