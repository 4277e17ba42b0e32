#!/usr/bin/env bash
# What the checks around writing cost, on the ~1 GB draft of pack.sh (2,000
# files of 256 KiB and five clips of 100 MiB), same data, one run:
#   pack (folder form) with its check before writing against without   target <= 1.02
#     (also the check alone against the pack without it: the share the
#     check takes, measured apart from the pack's own spread on a busy machine)
#   pack with the read-back from the disk against without               target <= 1.6
#     (the read-back reads the whole package once more, past the cache:
#     at the disk's speed, where the pack's own reads come from the cache)
set -euo pipefail
. "$(dirname "$0")/common.sh"
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_pack
rounds=${ROUNDS:-7}
src=$bench_data/pack/src
out=$bench_data/preflight/out
draft=$src/drafts/BenchTrip

pack_source "$src"
cat -- "$src"/media/* "$draft/draft_content.json" > /dev/null  # warm the cache

declare -A times
modes="plain nocheck verify"
for r in $(seq 1 "$rounds"); do
  # A different first mode in every round: the first run of a round meets what the last one left.
  set -- $modes
  case $((r % 3)) in 1) order="$1 $2 $3" ;; 2) order="$2 $3 $1" ;; 0) order="$3 $1 $2" ;; esac
  for mode in $order; do
    rm -rf "$out/$mode"; mkdir -p "$out/$mode/export" "$out/$mode/work" "$out/$mode/drafts" "$out/$mode/cache" "$out/$mode/res"
    printf '[paths]\ndraft_path = %s\ncache_path = %s\nequip_path = %s\nmeta_path = \nmeta_path_simp = \n\n' \
      "$out/$mode/drafts" "$out/$mode/cache" "$out/$mode/res" > "$out/$mode/work/config.ini"
    nocheck=0; [ "$mode" = nocheck ] && nocheck=1
    verify=0; [ "$mode" = verify ] && verify=1
    sync
    t0=$(now)
    BENCH_NO_CHECK=$nocheck BENCH_VERIFY=$verify "$bin" pack "$src/work" "$draft" "$out/$mode/export" > /dev/null 2>&1
    times[$mode]="${times[$mode]:-} $(since "$t0")"
  done
  # The seconds the check itself took, as the program tells them (its start-up is not the check's).
  alone=$("$bin" check "$src/work" "$draft" "$out/plain/export" 2>&1 > /dev/null | awk '/ s$/ { print $1 }')
  times[alone]="${times[alone]:-} $alone"
done
(cd "$out/verify/export/"* && xxh128sum --strict --quiet -c checksums.xxh128) || { echo "read-back package does not check"; exit 1; }
rm -rf "$out"

# shellcheck disable=SC2086
m_plain=$(median ${times[plain]}); m_nocheck=$(median ${times[nocheck]}); m_verify=$(median ${times[verify]})
m_alone=$(median ${times[alone]})
check_ratio=$(awk -v a="$m_plain" -v b="$m_nocheck" 'BEGIN { printf "%.3f", a / b }')
share=$(awk -v a="$m_alone" -v b="$m_nocheck" 'BEGIN { printf "%.3f", (a + b) / b }')
verify_ratio=$(ratio "$m_verify" "$m_plain")
printf 'pack: without the check %.3f s, with it %.3f s, with the read-back too %.3f s (medians of %d)\n' \
  "$m_nocheck" "$m_plain" "$m_verify" "$rounds"
printf 'the check alone %.3f s\n' "$m_alone"
echo "RATIO pack with/without its check, side by side $check_ratio (target <= 1.02: $(met "$check_ratio" 1.02))"
echo "RATIO pack plus the check alone / pack without it $share (target <= 1.02: $(met "$share" 1.02))"
echo "RATIO pack with/without --verify-written $verify_ratio (target <= 1.6: $(met "$verify_ratio" 1.6))"
# The check's own share decides: side by side, a busy machine's spread of the pack is larger than 2%.
at_most "$share" 1.02 && at_most "$verify_ratio" 1.6
