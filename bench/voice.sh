#!/usr/bin/env bash
# Voice export of a draft with 10,000 clips (48 KB each) against `cp -a` of its
# clip folder, same data, one run. Target: ours / cp <= 1.0 (median of the rounds).
set -euo pipefail
. "$(dirname "$0")/common.sh"
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_pack
rounds=${ROUNDS:-5}
draft=$bench_data/voice/BenchVoice
out=$bench_data/voice/out

if [ ! -f "$draft/.complete" ]; then
  rm -rf "$draft"
  random_files "$draft/textReading" 10000 $((48 << 10)) "%05d.wav"
  python3 - "$draft" <<'PY'
import json, sys
audios = [{"type": "text_to_audio", "name": f"第{i}句配音", "path": f"C:/x/textReading/{i:05d}.wav",
           "tone_type": "温柔女声"} for i in range(10000)]
with open(f"{sys.argv[1]}/draft_content.json", "w") as f:
    json.dump({"materials": {"audios": audios}}, f, ensure_ascii=False)
PY
  touch "$draft/.complete"
fi
echo "data: $(du -sh "$draft/textReading" | cut -f1) in $(find "$draft/textReading" -type f | wc -l) clips"
cat -- "$draft"/textReading/* > /dev/null  # warm the cache

ours=() peer=()
for r in $(seq 1 "$rounds"); do
  rm -rf "$out"; mkdir -p "$out/ours"; sync
  t0=$(now); cp -a "$draft/textReading" "$out/peer"; peer+=("$(since "$t0")")
  sync
  t0=$(now); made=$("$bin" voice "$draft" "$out/ours" 2> /dev/null); ours+=("$(since "$t0")")
done
[ "$(find "$made" -type f | wc -l)" = 10000 ] || { echo "our export does not hold every clip"; exit 1; }
cmp -s "$made/10000-第9999句配音-温柔女声.wav" "$draft/textReading/09999.wav" || { echo "a clip differs"; exit 1; }
rm -rf "$out"
m_ours=$(median "${ours[@]}"); m_peer=$(median "${peer[@]}")
r=$(ratio "$m_ours" "$m_peer")
printf 'voice: cp -a %.3f s, ours %.3f s (medians of %d)\n' "$m_peer" "$m_ours" "$rounds"
echo "RATIO voice ours/cp-a $r (target <= 1.00: $(met "$r" 1.00))"
at_most "$r" 1.00
