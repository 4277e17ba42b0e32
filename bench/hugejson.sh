#!/usr/bin/env bash
# A draft whose draft_content.json is one line of about 1 GB (HUGE_MB to
# change): the subtitle export, the voice scan and the import's rewrite each
# read it into one buffer. Prints each command's time and peak RSS against
# the file's size; target: peak <= 3x the file.
set -euo pipefail
cli=${BENCH_BIN:?BENCH_BIN not set}/cliptessa-cli
data=${BENCH_DATA:-${TMPDIR:-/tmp}/cliptessa-bench}/hugejson
mb=${HUGE_MB:-1024}

if [ ! -f "$data/.complete-$mb" ]; then
  rm -rf "$data"
  mkdir -p "$data"
  python3 - "$data" "$mb" <<'PY'
import json, os, sys
root, mb = sys.argv[1], int(sys.argv[2])
# This machine, and a second one that imports the draft as a package.
for local in (f"{root}/local", f"{root}/other"):
    for d in ("Drafts", "Cache", "Res", "out"):
        os.makedirs(f"{local}/{d}")
    with open(f"{local}/config.ini", "w", newline="\n") as f:
        f.write(f"[paths]\ndraft_path = {local}/Drafts\ncache_path = {local}/Cache\nequip_path = {local}/Res\n"
                "meta_path = \nmeta_path_simp = \n\n[unpack_setting]\n\n[pack_setting]\n\n")
local = f"{root}/local"
draft = f"{local}/Drafts/Trip"
os.makedirs(f"{draft}/textReading")
for i in range(10):
    with open(f"{draft}/textReading/v{i}.wav", "wb") as f:
        f.write(os.urandom(1000))
target = mb * 1024 * 1024
texts = ",".join(json.dumps({"id": f"T{i}", "type": "subtitle", "content": f"<font>[第 {i} 句]</font>",
                             "font_path": ""}, ensure_ascii=False) for i in range(1000))
audios = ",".join(json.dumps({"id": f"A{i}", "type": "text_to_audio", "name": f"配音{i}", "tone_type": "女声",
                              "path": f"D:/old/textReading/v{i}.wav"}, ensure_ascii=False) for i in range(10))
segments = ",".join(json.dumps({"material_id": f"T{i}", "target_timerange": {"start": i * 2000000,
                                "duration": 1500000}}) for i in range(1000))
with open(f"{draft}/draft_content.json", "w", encoding="utf-8") as f:
    f.write('{"materials":{"texts":[' + texts + '],"audios":[' + audios + '],"videos":[')
    written, i = 0, 0
    block = []
    while written < target:
        block.clear()
        for _ in range(10000):
            block.append(f'{{"id":"{i:032x}","path":"D:/Shoot/Day{i % 7}/clip_{i}.mp4",'
                         f'"duration":{i * 40000},"name":"片段 {i}","type":"video","width":3840,"height":2160}}')
            i += 1
        chunk = ("," if written else "") + ",".join(block)
        f.write(chunk)
        written += len(chunk.encode())
    f.write(']},"tracks":[{"type":"text","segments":[' + segments + ']}]}')
for name, value in (("draft_meta_info.json", {"draft_fold_path": "D:/Edit/Drafts/Trip"}),
                    ("draft_agency_config.json", {"path": "D:/Edit/Res/fx"})):
    json.dump(value, open(f"{draft}/{name}", "w"))
# The same draft as a package from the old machine.
os.makedirs(f"{root}/in/pkg")
with open(f"{root}/in/pkg/config.ini", "w", newline="\n") as f:
    f.write("[paths]\ndraft_path = D:/Edit/Drafts\ncache_path = D:/Edit/Cache\nequip_path = D:/Edit/Res\n"
            "meta_path = \nmeta_path_simp = " + ",".join(f"D:/Shoot/Day{d}" for d in range(7)) + "\n\n")
PY
  touch "$data/.complete-$mb"
fi
json=$data/local/Drafts/Trip/draft_content.json
size=$(stat -c %s "$json")
printf 'data: draft_content.json of %.0f MB on one line\n' "$(echo "$size / 1048576" | bc -l)"

measure() {  # NAME COMMAND...
  local name=$1
  shift
  python3 - "$data/stderr" "$@" > "$data/time" <<'PY'
import resource, subprocess, sys, time
t0 = time.monotonic()
rc = subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=open(sys.argv[1], "w")).returncode
print(f"{time.monotonic() - t0:.3f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss} {rc}")
PY
  read -r secs kb rc < "$data/time"
  [ "$rc" = 0 ] || { echo "$name failed:"; cat "$data/stderr"; status=1; return; }
  printf '%-10s %6.2f s, peak RSS %6.0f MB = %.2fx the file\n' "$name" "$secs" "$(echo "$kb / 1024" | bc -l)" \
    "$(echo "$kb * 1024 / $size" | bc -l)"
  awk -v k="$kb" -v s="$size" 'BEGIN { exit !(k * 1024 <= 3 * s) }' || status=1
}
status=0
cat "$json" > /dev/null  # warm the cache
rm -rf "$data/local/out" && mkdir -p "$data/local/out"
measure subtitles "$cli" -C "$data/local" subtitles Trip -o "$data/local/out" --srt
measure voice "$cli" -C "$data/local" voice Trip -o "$data/local/out"
# The import copies the package's draft and rewrites its own copy.
rm -rf "$data/in/pkg/Trip" "$data/other/Drafts/Trip"
cp -a "$data/local/Drafts/Trip" "$data/in/pkg/Trip"
measure import "$cli" -C "$data/other" import "$data/in" --index-only
grep -q "$data/other/Cache/metas/Trip/clip_" "$data/other/Drafts/Trip/draft_content.json" ||
  { echo "the import rewrote nothing"; exit 1; }
rm -rf "$data/in/pkg/Trip" "$data/other/Drafts/Trip" "$data/local/out"
exit $status
