#!/usr/bin/env bash
# Fails when a thread_local object has a destructor. MinGW's runtime frees
# such objects as each thread ends in a way that corrupted the memory of the
# Windows window program, which outlives its worker threads: plain values
# and pointers only (keep anything bigger in the thread's own state). Files
# never built for Windows (*_posix.cpp) are left out; comments are skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
plain='thread_local[[:space:]]+(const[[:space:]]+)?(bool|char|int|unsigned|long|std::u?int(8|16|32|64)_t|std::size_t|std::mt19937(_64)?|[A-Za-z_:]+[[:space:]]*\*)[[:space:]]'
found=0
while IFS= read -r line; do
  code=${line#*:*:}
  code=${code%%//*}
  grep -qE '(^|[^_[:alnum:]])thread_local[[:space:]]' <<<"$code" || continue
  if ! grep -qE "$plain" <<<"$code"; then echo "$line"; found=1; fi
done < <(grep -rnE '(^|[^_[:alnum:]])thread_local[[:space:]]' src --include='*.cpp' --include='*.h' --exclude='*_posix.cpp' || true)
if [ $found -ne 0 ]; then
  echo "check-thread-locals: a thread_local above is not a plain value or pointer (see the script's head)" >&2
  exit 1
fi
