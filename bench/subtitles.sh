#!/usr/bin/env bash
# Subtitle export (TXT, SRT, LRC) of generated drafts against the unavoidable
# work done on one thread: one simdjson parse plus one libxml2 plain text per cue.
# Targets: ours <= that work at 100,000 cues; 1,000,000 cues <= 12x 100,000;
# peak RSS <= 1.2x the size of draft_content.json at both sizes, on cues that carry
# long markup (the generator writes 3 to 11 styled runs per cue).
# Runs of both sizes alternate, so that both see the same load on the machine.
set -euo pipefail
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_subtitles
reps=${SUBS_REPS:-5}      # runs at 100,000 cues
big_reps=${SUBS_BIG_REPS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-subs.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

sizes=(100000 1000000)
declare -A OURS BASE PEAK
for n in "${sizes[@]}"; do
  "$bin" gen "$n" "$work/Draft$n"
  OURS[$n]=""; BASE[$n]=""; PEAK[$n]=0
done

# One export per size is checked: one TXT line per counted material, and sizes shown.
check() {
  local n=$1 out=$2
  local txt srt lrc lines want
  txt=$(echo "$out"/*/*-字幕.txt); srt=$(echo "$out"/*/*-字幕.srt); lrc=$(echo "$out"/*/*-字幕.lrc)
  lines=$(( $(tr -cd '\n' < "$txt" | wc -c) + 1 ))
  want=$(awk -v n="$n" 'BEGIN { c = 0; for (i = 0; i < n; i++) if (i % 50 != 7) c++; print c }')
  [ "$lines" -eq "$want" ] || { echo "FAIL: $lines TXT lines, expected $want" >&2; exit 1; }
  printf '%s cues: draft_content.json %s MB; TXT %s lines; SRT %s KB; LRC %s KB\n' "$n" \
    "$(( $(stat -c %s "$work/Draft$n/draft_content.json") >> 20 ))" "$lines" \
    "$(( $(stat -c %s "$srt") >> 10 ))" "$(( $(stat -c %s "$lrc") >> 10 ))"
}

for ((i = 0; i < reps; i++)); do
  for n in "${sizes[@]}"; do
    [ "$n" -ge 1000000 ] && [ "$i" -ge "$big_reps" ] && continue
    out=$(mktemp -d "$work/out.XXXXXX")
    read -r secs kb < <("$bin" ours "$work/Draft$n" "$out")
    OURS[$n]+=" $secs"
    if [ "$kb" -gt "${PEAK[$n]}" ]; then PEAK[$n]=$kb; fi
    [ "$i" -eq 0 ] && check "$n" "$out"
    rm -rf "$out"
    BASE[$n]+=" $("$bin" base "$work/Draft$n")"
  done
done

for n in "${sizes[@]}"; do
  o=$(echo "${OURS[$n]}" | median); b=$(echo "${BASE[$n]}" | median)
  printf '%s cues: ours %s s (runs:%s); parse + plain text on 1 thread %s s (runs:%s); ratio %.2f\n' \
    "$n" "$o" "${OURS[$n]}" "$b" "${BASE[$n]}" "$(awk -v a="$o" -v b="$b" 'BEGIN{print a/b}')"
  OURS[$n]=$o; BASE[$n]=$b
done

mem_ok=1
for n in "${sizes[@]}"; do
  size=$(stat -c %s "$work/Draft$n/draft_content.json")
  mem=$(awk -v k="${PEAK[$n]}" -v s="$size" 'BEGIN{print k * 1024 / s}')
  printf 'peak RSS at %s cues: %.0f MB = %.2fx draft_content.json (target <= 1.2)\n' "$n" \
    "$(awk -v k="${PEAK[$n]}" 'BEGIN{print k / 1024}')" "$mem"
  printf 'RATIO subtitles %s cues peak-RSS/draft %.2f (target <= 1.20: %s)\n' "$n" "$mem" \
    "$(awk -v m="$mem" 'BEGIN { print (m <= 1.2) ? "met" : "NOT met" }')"
  awk -v m="$mem" 'BEGIN { exit !(m <= 1.2) }' || mem_ok=0
done
ratio=$(awk -v a="${OURS[100000]}" -v b="${BASE[100000]}" 'BEGIN{print a/b}')
scale=$(awk -v a="${OURS[1000000]}" -v b="${OURS[100000]}" 'BEGIN{print a/b}')
printf 'ours / unavoidable work at 100,000 cues: %.2f (target <= 1)\n' "$ratio"
printf 'ours at 1,000,000 / 100,000 cues: %.2f (target <= 12)\n' "$scale"
printf 'RATIO subtitles 100000 cues ours/parse-and-plain-text %.2f (target <= 1.00: %s)\n' "$ratio" \
  "$(awk -v r="$ratio" 'BEGIN { print (r <= 1) ? "met" : "NOT met" }')"
printf 'RATIO subtitles time 1000000/100000 cues %.2f (target <= 12: %s)\n' "$scale" \
  "$(awk -v r="$scale" 'BEGIN { print (r <= 12) ? "met" : "NOT met" }')"
awk -v r="$ratio" -v s="$scale" -v m="$mem_ok" 'BEGIN { exit !(r <= 1 && s <= 12 && m) }' || { echo "FAIL: target missed" >&2; exit 1; }
