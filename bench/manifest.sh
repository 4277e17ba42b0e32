#!/usr/bin/env bash
# What the manifest costs, on the ~1 GB draft of pack.sh, same data, one run
# (the data is hashed as it is copied or archived, never read a second time):
#   pack (folder form) with the manifest against without     target <= 1.1
#   pack (zip form) with the manifest against without        target <= 1.1
#   import of that package with its check against without    target <= 1.3
#     (the check reads the package once, and the import's own copy is hashed
#     as it is made and checked too)
set -euo pipefail
. "$(dirname "$0")/common.sh"
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_pack
rounds=${ROUNDS:-7}
src=$bench_data/pack/src
out=$bench_data/manifest/out
draft=$src/drafts/BenchTrip

pack_source "$src"
cat -- "$src"/media/* "$draft/draft_content.json" > /dev/null  # warm the cache

with=() without=() zwith=() zwithout=() iwith=() iwithout=()
for r in $(seq 1 "$rounds"); do
  # Each goes first in every other round: the first run of a round meets what the last one left.
  order="with without"; [ $((r % 2)) = 0 ] && order="without with"
  for mode in $order; do
    rm -rf "$out/$mode"; mkdir -p "$out/$mode/export" "$out/$mode/work" "$out/$mode/drafts" "$out/$mode/cache" \
      "$out/$mode/res" "$out/$mode/media"
    printf '[paths]\ndraft_path = %s\ncache_path = %s\nequip_path = %s\nmeta_path = \nmeta_path_simp = \n\n' \
      "$out/$mode/drafts" "$out/$mode/cache" "$out/$mode/res" > "$out/$mode/work/config.ini"
    off=0; [ "$mode" = without ] && off=1
    sync
    t0=$(now)
    pkg=$(BENCH_NO_MANIFEST=$off "$bin" pack "$src/work" "$draft" "$out/$mode/export" 2> /dev/null)
    t=$(since "$t0")
    sync
    t0=$(now)
    BENCH_NO_MANIFEST=$off "$bin" import "$out/$mode/work" "$pkg/BenchTrip" "$out/$mode/media" > /dev/null 2>&1
    ti=$(since "$t0")
    mkdir -p "$out/$mode/zip"
    sync
    t0=$(now)
    BENCH_NO_MANIFEST=$off "$bin" packzip "$src/work" "$draft" "$out/$mode/zip" > /dev/null 2>&1
    tz=$(since "$t0")
    if [ "$mode" = with ]; then with+=("$t"); zwith+=("$tz"); iwith+=("$ti"); else without+=("$t"); zwithout+=("$tz"); iwithout+=("$ti"); fi
  done
done
[ -f "$out/with/export/"*/checksums.xxh128 ] || { echo "no manifest written"; exit 1; }
(cd "$out/with/export/"* && xxh128sum --strict --quiet -c checksums.xxh128) || { echo "manifest does not check"; exit 1; }
unzip -tq "$out/with/zip/"*.zip > /dev/null || { echo "zip package does not test"; exit 1; }
listing=$(unzip -l "$out/with/zip/"*.zip)
[[ "$listing" == *checksums.xxh128* ]] || { echo "no manifest in the zip"; exit 1; }
rm -rf "$out"

m_with=$(median "${with[@]}"); m_without=$(median "${without[@]}")
z_with=$(median "${zwith[@]}"); z_without=$(median "${zwithout[@]}")
i_with=$(median "${iwith[@]}"); i_without=$(median "${iwithout[@]}")
pack_ratio=$(ratio "$m_with" "$m_without"); zip_ratio=$(ratio "$z_with" "$z_without")
import_ratio=$(ratio "$i_with" "$i_without")
printf 'pack:     without manifest %.3f s, with %.3f s (medians of %d)\n' "$m_without" "$m_with" "$rounds"
printf 'pack zip: without manifest %.3f s, with %.3f s (medians of %d)\n' "$z_without" "$z_with" "$rounds"
printf 'import:   without check %.3f s, with %.3f s (medians of %d)\n' "$i_without" "$i_with" "$rounds"
echo "RATIO pack with/without manifest $pack_ratio (target <= 1.1: $(met "$pack_ratio" 1.1))"
echo "RATIO pack zip with/without manifest $zip_ratio (target <= 1.1: $(met "$zip_ratio" 1.1))"
echo "RATIO import with/without check $import_ratio (target <= 1.3: $(met "$import_ratio" 1.3))"
at_most "$pack_ratio" 1.1 && at_most "$zip_ratio" 1.1 && at_most "$import_ratio" 1.3
