#!/usr/bin/env bash
# Builds the benchmark programs in release mode and runs every bench/*.sh
# (each prints its measurements and its ratio against a peer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
export BENCH_BUILD=${BENCH_BUILD:-$root/build-bench}
BUILD_DIR=$BENCH_BUILD "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DCLIPTESSA_BENCH=ON -DBUILD_TESTING=OFF
export BENCH_BIN=$BENCH_BUILD/bin
status=0
for s in "$root"/bench/*.sh; do
  [ "$(basename "$s")" = run.sh ] && continue
  [ -n "${1:-}" ] && [[ "$(basename "$s")" != *"$1"* ]] && continue
  echo "== $(basename "$s" .sh)"
  bash "$s" || status=1
done
exit $status
