#!/usr/bin/env bash
# Path rewriting of a packaged draft whose draft_content.json is 50 MB, with a
# dozen old entries (some stored with backslashes): ours against a Python
# script doing the same str.replace passes and against `sed -f` with the same
# substitutions, same data, one run; all outputs must be identical (the data
# holds paths only where a string value starts, so plain passes and the
# one-pass rewrite agree). Targets: python / ours >= 15, sed / ours >= 5
# (median of the rounds, whole process each). Every side writes its files
# the safe way, as ours does: flushed to disk (fsync) before the rename.
set -euo pipefail
. "$(dirname "$0")/common.sh"
bin=${BENCH_BIN:?BENCH_BIN not set}/bench_rewrite
data=${BENCH_DATA:-${TMPDIR:-/tmp}/cliptessa-bench}/rewrite
rounds=${ROUNDS:-5}
pristine=$data/pristine
work=$data/work

if [ ! -f "$pristine/.complete" ]; then
  rm -rf "$pristine"
  mkdir -p "$pristine/pkg/Trip" "$pristine/local"
  python3 - "$pristine" <<'PY'
import json, os, random, sys
root = sys.argv[1]
random.seed(7)
old = {
    "draft_path": ["D:/Edit/Drafts", "E:/Drafts"],
    "cache_path": ["D:/Edit/Cache"],
    "equip_path": ["D:/Edit/Res", "C:\\Program Files\\Edit\\Res"],
    "meta_path_simp": ["D:/Shoot", "D:/Shoot/Day2", "D:/Shoot/Day3", "F:\\Footage\\Cam1",
                       "F:\\Footage\\Cam2", "G:/", "D:/素材/配乐"],
}
with open(f"{root}/pkg/config.ini", "w", encoding="utf-8", newline="\n") as f:
    f.write("[paths]\n")
    for k in ("draft_path", "cache_path", "equip_path"):
        f.write(f"{k} = {','.join(old[k])}\n")
    f.write("meta_path = D:/Shoot/a.mp4\n")
    f.write(f"meta_path_simp = {','.join(old['meta_path_simp'])}\n\n")
with open(f"{root}/local/config.ini", "w", encoding="utf-8", newline="\n") as f:
    f.write("[paths]\ndraft_path = /home/u/Edit/Drafts\ncache_path = /home/u/Edit/Cache\n"
            "equip_path = /home/u/Edit/Res\nmeta_path = \nmeta_path_simp = \n\n")
folders = [e for v in old.values() for e in v] + ["C:/Windows/Fonts", "H:/Other"]
def path():
    d = random.choice(folders)
    sep = "" if d.endswith(("/", "\\")) else ("\\" if "\\" in d else "/")
    return d + sep + f"clip_{random.randrange(100000):05d}.mp4"
parts, size, i = [], 0, 0
while size < 50 * 1024 * 1024:
    rec = json.dumps({"id": f"{i:032x}", "path": path(), "cover": path(), "duration": random.randrange(10**9),
                      "name": "片段", "type": "video"}, ensure_ascii=False)
    parts.append(rec)
    size += len(rec.encode()) + 3
    i += 1
text = '{"materials":{"videos":[\r\n' + ",\r\n".join(parts) + '\r\n]}}\r\n'
with open(f"{root}/pkg/Trip/draft_content.json", "w", encoding="utf-8", newline="") as f:
    f.write(text)
with open(f"{root}/pkg/Trip/draft_meta_info.json", "w", encoding="utf-8", newline="") as f:
    f.write(json.dumps({"draft_materials": [{"value": [{"file_Path": path()} for _ in range(2000)]}],
                        "draft_fold_path": "D:/Edit/Drafts/Trip"}, ensure_ascii=False))
with open(f"{root}/pkg/Trip/draft_agency_config.json", "w", encoding="utf-8", newline="") as f:
    f.write(json.dumps({"path": "D:/Edit/Drafts/Trip"}))
PY
  touch "$pristine/.complete"
fi
du -sh "$pristine/pkg/Trip/draft_content.json" | awk '{print "data: " $1 " draft_content.json, 12 old entries"}'

peer_py=$data/peer.py
cat > "$peer_py" <<'PY'
# The same rewrite as plain Python: configparser, str.replace passes, atomic writes.
import configparser, os, sys
workdir, draft, media = sys.argv[1:4]
draft = os.path.abspath(draft)
pkg = configparser.ConfigParser(interpolation=None)
pkg.read(os.path.join(os.path.dirname(draft), "config.ini"), encoding="utf-8")
local = configparser.ConfigParser(interpolation=None)
local.read(os.path.join(workdir, "config.ini"), encoding="utf-8")
def norm(p):
    p = p.replace("\\", "/")
    drive = p[:2] if len(p) > 1 and p[1] == ":" else ""
    rest = [c for c in p[len(drive):].split("/") if c not in ("", ".")]
    lead = "/" if p[len(drive):].startswith("/") else ""
    return drive + lead + "/".join(rest)
def esc(s):
    return s.replace("\\", "\\\\").replace('"', '\\"')
new = [norm(local["paths"][k].split(",")[0]) for k in ("draft_path", "cache_path", "equip_path")]
new.append(norm(media + "/" + os.path.basename(draft)))
passes = []
for key, value in zip(("draft_path", "cache_path", "equip_path", "meta_path_simp"), new):
    forms = []
    for e in pkg["paths"][key].split(","):
        if not e:
            continue
        for f in (e, e.replace("\\", "/"), esc(e), esc(e.replace("\\", "/"))):
            if f not in forms:
                forms.append(f)
    forms.sort(key=len, reverse=True)
    v = esc(value)
    passes += [(f, v + "/" if f.endswith(("/", "\\")) and not v.endswith("/") else v) for f in forms]
if len(sys.argv) > 4:  # write the passes as a sed script instead
    def bre(t):
        return "".join("\\" + c if c in "\\.*[]^$|" else c for c in t)
    def rep(t):
        return "".join("\\" + c if c in "\\&|" else c for c in t)
    with open(sys.argv[4], "w", encoding="utf-8") as f:
        f.write("s|\\r$||\n")
        for a, b in passes:
            f.write(f"s|{bre(a)}|{rep(b)}|g\n")
    sys.exit(0)
for name in ("draft_agency_config.json", "draft_content.json", "draft_meta_info.json"):
    path = os.path.join(draft, name)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for a, b in passes:
        text = text.replace(a, b)
    with open(path + ".tmp", "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(path + ".tmp", path)
PY

now() { date +%s.%N; }
restore() { rm -rf "$work"; mkdir -p "$work"; cp -a "$pristine/pkg" "$pristine/local" "$work/"; }
ours=() peer=() inner=() sedt=()
media=/home/u/Edit/Cache/metas
restore
sed_script=$data/peer.sed
peer_python=$(plain_python)
echo "python peer: $peer_python"
"$peer_python" "$peer_py" "$work/local" "$work/pkg/Trip" "$media" "$sed_script"
sed_peer() {
  for f in draft_agency_config.json draft_content.json draft_meta_info.json; do
    LC_ALL=C sed -f "$sed_script" "$1/$f" > "$1/.$f.tmp" && sync "$1/.$f.tmp" && mv "$1/.$f.tmp" "$1/$f"
  done
}
cat "$pristine/pkg/Trip/draft_content.json" > /dev/null  # warm the cache
for r in $(seq 1 "$rounds"); do
  restore
  t0=$(now); sed_peer "$work/pkg/Trip"; t1=$(now)
  sedt+=("$(echo "$t1 - $t0" | bc -l)")
  mv "$work/pkg/Trip" "$data/sed-out"
  restore
  t0=$(now); "$peer_python" "$peer_py" "$work/local" "$work/pkg/Trip" "$media"; t1=$(now)
  peer+=("$(echo "$t1 - $t0" | bc -l)")
  mv "$work/pkg/Trip" "$data/peer-out"
  restore
  t0=$(now); inner+=("$("$bin" "$work/local" "$work/pkg/Trip" "$media")"); t1=$(now)
  ours+=("$(echo "$t1 - $t0" | bc -l)")
  for f in draft_agency_config.json draft_content.json draft_meta_info.json; do
    cmp -s "$data/peer-out/$f" "$work/pkg/Trip/$f" || { echo "outputs differ from python: $f"; exit 1; }
    cmp -s "$data/sed-out/$f" "$work/pkg/Trip/$f" || { echo "outputs differ from sed: $f"; exit 1; }
  done
  rm -rf "$data/peer-out" "$data/sed-out"
done
grep -q "$media/Trip/clip_" "$work/pkg/Trip/draft_content.json" || { echo "nothing was rewritten"; exit 1; }
rm -rf "$work"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_ours=$(median "${ours[@]}")
m_inner=$(median "${inner[@]}")
m_peer=$(median "${peer[@]}")
m_sed=$(median "${sedt[@]}")
ratio=$(echo "$m_peer / $m_ours" | bc -l)
ratio_sed=$(echo "$m_sed / $m_ours" | bc -l)
printf 'python:  %.3f s (median of %d, whole process)\n' "$m_peer" "$rounds"
printf 'sed -f:  %.3f s (median of %d, whole process)\n' "$m_sed" "$rounds"
printf 'ours:    %.3f s (median of %d, whole process; %.3f s in rewrite_json)\n' "$m_ours" "$rounds" "$m_inner"
printf 'RATIO rewrite python/ours %.2f (target >= 15: %s)\n' "$ratio" \
  "$(awk -v r="$ratio" 'BEGIN { print (r >= 15) ? "met" : "NOT met" }')"
printf 'RATIO rewrite sed/ours %.2f (target >= 5: %s)\n' "$ratio_sed" \
  "$(awk -v r="$ratio_sed" 'BEGIN { print (r >= 5) ? "met" : "NOT met" }')"
awk -v r="$ratio" -v s="$ratio_sed" 'BEGIN { exit !(r >= 15 && s >= 5) }'
