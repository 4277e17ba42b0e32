#!/usr/bin/env bash
# Builds the benchmark programs in release mode and runs every bench/*.sh
# (each prints its measurements and its ratio against a peer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# The zip benchmark's peer; the bench alone needs it.
if ! command -v 7z > /dev/null && [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q p7zip-full > /dev/null || echo "p7zip-full not installed"
fi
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
