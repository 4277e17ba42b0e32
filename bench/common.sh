# Shared by the bench scripts (sourced): timing helpers and the generated data.
# Data lives under $BENCH_DATA (default $TMPDIR/cliptessa-bench) and is made once.

bench_data=${BENCH_DATA:-${TMPDIR:-/tmp}/cliptessa-bench}

# Timed peers run as plain processes: a version manager's shim (pyenv) would
# add its own start-up to every run. The interpreter behind `python3`:
plain_python() { python3 -c 'import os, sys; print(os.path.realpath(sys.executable))'; }

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# at_most RATIO TARGET: exit status 0 when met.
at_most() { awk -v r="$1" -v t="$2" 'BEGIN { exit !(r <= t) }'; }
met() { at_most "$1" "$2" && echo met || echo "NOT met"; }

# random_files DIR COUNT BYTES FORMAT: COUNT files of random bytes named FORMAT % i.
random_files() {
  mkdir -p "$1"
  python3 - "$@" <<'PY'
import os, sys
d, count, size, fmt = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
for i in range(count):
    with open(os.path.join(d, fmt % i), "wb") as f:
        left = size
        while left:
            n = min(left, 8 << 20)
            f.write(os.urandom(n))
            left -= n
PY
}

# draft_json DRAFT MEDIA_PATH: a 60 MB draft_content.json and 400 textReading
# files of 100 KB, all of subtitle-like records naming MEDIA_PATH.
draft_json() {
  mkdir -p "$1/textReading"
  python3 - "$1" "$2" <<'PY'
import json, sys
draft, media = sys.argv[1], sys.argv[2]
rec = json.dumps({"id": "0" * 32, "path": media, "duration": 1234567,
                  "content": "<font size=\"8\">字幕内容 %d</font>"}, ensure_ascii=False)
def blob(n, size):
    parts, total, i = [], 0, 0
    while total < size:
        r = rec.replace("%d", str(n * 1000003 + i)); parts.append(r); total += len(r.encode()) + 1; i += 1
    return ("[" + ",".join(parts) + "]").encode()
with open(f"{draft}/draft_content.json", "wb") as f:
    f.write(blob(0, 60 << 20))
for k in range(400):
    with open(f"{draft}/textReading/{k}.json", "wb") as f:
        f.write(blob(k + 1, 100 << 10))
PY
}

# The media of the pack and zip benchmarks: 1 GB in 2,000 small files plus a few large ones.
pack_media() {
  random_files "$1" 2000 $((256 << 10)) "img%04d.jpg"
  random_files "$1" 5 $((100 << 20)) "clip%d.mp4"
}

# busy_cores N: N busy loops as other programs' load; their ids in $busy_pids.
busy_pids=()
busy_cores() {
  busy_pids=()
  for _ in $(seq 1 "$1"); do yes > /dev/null & busy_pids+=($!); done
}
idle_cores() {
  [ "${#busy_pids[@]}" -gt 0 ] && kill "${busy_pids[@]}" 2> /dev/null
  wait "${busy_pids[@]}" 2> /dev/null || true
  busy_pids=()
}

# pack_source SRC: a host-editor setup whose draft BenchTrip lists the pack media.
pack_source() {
  local src=$1 draft=$1/drafts/BenchTrip
  if [ ! -f "$src/.complete-v2" ]; then
    rm -rf "$src"
    mkdir -p "$src/work" "$src/cache" "$src/res" "$draft"
    pack_media "$src/media"
    draft_json "$draft" "$src/media/clip1.mp4"
    python3 - "$draft" "$src/media" <<'PY'
import json, os, sys
draft, media = sys.argv[1], sys.argv[2]
value = [{"file_Path": f"{media}/{n}", "id": str(i)} for i, n in enumerate(sorted(os.listdir(media)))]
with open(f"{draft}/draft_meta_info.json", "w") as f:
    json.dump({"draft_materials": [{"type": 0, "value": value}]}, f)
with open(f"{draft}/draft_agency_config.json", "w") as f:
    json.dump({"draft_path": draft}, f)
PY
    touch "$src/.complete-v2"
  fi
  printf '[paths]\ndraft_path = %s\ncache_path = %s\nequip_path = %s\nmeta_path = \nmeta_path_simp = \n\n' \
    "$src/drafts" "$src/cache" "$src/res" > "$src/work/config.ini"
}

# zip_package PKG: the package folder a pack of pack_source makes (its files linked, not copied).
zip_package() {
  local pkg=$1 src=$bench_data/pack/src
  pack_source "$src"
  if [ ! -f "$pkg/.complete-v2" ]; then
    rm -rf "$pkg"
    mkdir -p "$pkg"
    cp -al "$src/media" "$pkg/meta"
    cp -al "$src/drafts/BenchTrip" "$pkg/BenchTrip"
    printf '[paths]\ndraft_path = D:/草稿\n' > "$pkg/config.ini"
    touch "$pkg/.complete-v2"
  fi
}
