#!/usr/bin/env bash
# Huge lists take linear time: the import of a package whose config.ini holds
# N old paths per key (and a draft naming N/2 media files), and a program start
# on a config.ini of N sections, each at N and 10N. Prints the time ratio for
# 10x the input; target <= 12 (linear: 10).
set -euo pipefail
cli=${BENCH_BIN:?BENCH_BIN not set}/cliptessa-cli
data=${BENCH_DATA:-${TMPDIR:-/tmp}/cliptessa-bench}/lists
small=${LISTS_SMALL:-10000}
big=$((small * 10))
rounds=${ROUNDS:-3}

make_data() {  # N DIR
  rm -rf "$2"
  mkdir -p "$2"
  python3 - "$1" "$2" <<'PY'
import json, os, random, sys
n, root = int(sys.argv[1]), sys.argv[2]
random.seed(n)
local = f"{root}/local"
for d in ("Drafts", "Cache", "Res"):
    os.makedirs(f"{local}/{d}")
def ini(path, sections):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for name, keys in sections:
            f.write(f"[{name}]\n")
            for k, v in keys:
                f.write(f"{k} = {v}\n")
            f.write("\n")
paths = [("draft_path", f"{local}/Drafts"), ("cache_path", f"{local}/Cache"), ("equip_path", f"{local}/Res"),
         ("meta_path", ""), ("meta_path_simp", "")]
ini(f"{local}/config.ini", [("paths", paths), ("unpack_setting", []), ("pack_setting", [])])

# The package: N old folders per key, every one a different path.
old = {k: [f"{d}:/{k}/{i:07d}/素材 {i % 97}" for i in range(n)]
       for k, d in (("draft_path", "D"), ("cache_path", "E"), ("equip_path", "F"), ("meta_path_simp", "G"))}
pkg = f"{root}/in/pkg"
os.makedirs(f"{pkg}/Trip")
ini(f"{pkg}/config.ini", [("paths", [(k, ",".join(old[k])) for k in ("draft_path", "cache_path", "equip_path")] +
                           [("meta_path", ""), ("meta_path_simp", ",".join(old["meta_path_simp"]))])])
media = [{"id": f"{i:032x}", "path": random.choice(old["meta_path_simp"]) + f"/clip_{i}.mp4", "type": "video"}
         for i in range(n // 2)]
json.dump({"materials": {"videos": media}, "draft_fold_path": old["draft_path"][0] + "/Trip"},
          open(f"{pkg}/Trip/draft_content.json", "w", encoding="utf-8"), ensure_ascii=False)
json.dump({"draft_fold_path": old["draft_path"][-1] + "/Trip"}, open(f"{pkg}/Trip/draft_meta_info.json", "w"))
json.dump({"path": old["equip_path"][n // 2] + "/fx"}, open(f"{pkg}/Trip/draft_agency_config.json", "w"))

# A settings file of N sections beside the paths.
sec = f"{root}/sections"
os.makedirs(sec)
ini(f"{sec}/config.ini", [("paths", paths)] + [(f"section {i}", [("key", f"value {i}"), ("other", "x")])
                                             for i in range(n)])
PY
}

now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -A t_import t_load
for n in "$small" "$big"; do
  dir=$data/$n
  [ -f "$dir/.complete" ] || { make_data "$n" "$dir"; touch "$dir/.complete"; }
  imp=() load=()
  for r in $(seq 1 "$rounds"); do
    rm -rf "$dir/work" "$dir/local/Drafts/Trip"
    cp -a "$dir/in" "$dir/work"
    t0=$(now); "$cli" -C "$dir/local" import "$dir/work" --index-only > /dev/null 2> "$dir/import.log"; t1=$(now)
    imp+=("$(echo "$t1 - $t0" | bc -l)")
    grep -q "$dir/local/Cache/metas/Trip/clip_" "$dir/local/Drafts/Trip/draft_content.json" ||
      { echo "the import rewrote nothing"; exit 1; }
    t0=$(now); "$cli" -C "$dir/sections" folders > /dev/null; t1=$(now)
    load+=("$(echo "$t1 - $t0" | bc -l)")
  done
  t_import[$n]=$(median "${imp[@]}")
  t_load[$n]=$(median "${load[@]}")
  printf 'N = %6d: import %.3f s, start on N sections %.3f s (medians of %d, whole process)\n' \
    "$n" "${t_import[$n]}" "${t_load[$n]}" "$rounds"
done
r_import=$(echo "${t_import[$big]} / ${t_import[$small]}" | bc -l)
r_load=$(echo "${t_load[$big]} / ${t_load[$small]}" | bc -l)
printf 'ratio import 10x input:   %.2fx (target <= 12)\n' "$r_import"
printf 'ratio sections 10x input: %.2fx (target <= 12)\n' "$r_load"
awk -v a="$r_import" -v b="$r_load" 'BEGIN { exit !(a <= 12 && b <= 12) }'
