#!/usr/bin/env bash
# Fails when a file is opened for reading other than through the program's one
# reader (core/filereader.h, core/filebuffer.h): plain files only, never a wait
# on a named pipe, bounded where the whole file is read. Every source file
# under src/ is looked at except the platform layer (src/core/platform*),
# which the reader is built on; comments and includes are skipped (<fstream>
# also holds std::ofstream). A file with good reason to use one of these
# itself is listed below, with the reason and the one name it may use.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
declare -A allowed=(
  # Writes the program's own icon to "tmp.ico" and loads it back at once, as
  # the window's design has it; no file that outside input names is read.
  [src/windows/icon.cpp]=QFile
)
b='(^|[^_[:alnum:]])'  # no name character before
e='([^_[:alnum:]]|$)'  # nor after
kinds=(
  "${b}(basic_|w)?i?fstream${e}"               # std::ifstream, std::fstream and their wide kin (ofstream writes)
  "${b}(basic_)?filebuf${e}"                   # what those read through
  "${b}_?w?(fopen|freopen|fdopen)(_s)?[[:space:]]*\("  # C stdio, with the Windows wide and _s forms
  "${b}(QFile|QSettings)${e}"                  # Qt's ways to read a file by name (QSaveFile only writes)
)
found=0
while IFS= read -r -d '' file; do
  [[ $file == src/core/platform* ]] && continue
  allow=${allowed[$file]:-}
  while IFS= read -r line; do
    code=${line#*:}
    code=${code%%//*}
    [[ -n $allow ]] && code=${code//$allow/}
    for re in "${kinds[@]}"; do
      if grep -qE "$re" <<<"$code"; then
        echo "$file:$line"
        found=1
        break
      fi
    done
  done < <(grep -nE 'fstream|filebuf|fopen|freopen|fdopen|QFile|QSettings' "$file" | grep -vE '^[0-9]+:[[:space:]]*#[[:space:]]*include' || true)
done < <(find src -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -print0 | sort -z)
if [ $found -ne 0 ]; then
  echo "check-file-reads: read files through core/filereader.h or core/filebuffer.h (see the script's head for exceptions)" >&2
  exit 1
fi
