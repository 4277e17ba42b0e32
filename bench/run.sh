#!/usr/bin/env bash
# Builds the benchmark programs in release mode and runs every bench/*.sh
# (each prints its measurements and RATIO lines against its peers), then
# repeats the RATIO lines of the whole run together, with the load it ran under.
#   bench/run.sh [NAME]   only the scripts whose name holds NAME
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# The peers; the bench alone needs them.
for tool in 7z:p7zip-full pigz:pigz fdfind:fd-find; do
  if ! command -v "${tool%%:*}" > /dev/null && [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${tool#*:}" > /dev/null || echo "${tool#*:} not installed"
  fi
done
export BENCH_BUILD=${BENCH_BUILD:-$root/build-bench}
BUILD_DIR=$BENCH_BUILD "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DCLIPTESSA_BENCH=ON -DBUILD_TESTING=OFF
export BENCH_BIN=$BENCH_BUILD/bin
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
echo "load before: $(uptime)" | tee -a "$log"
for s in "$root"/bench/*.sh; do
  case "$(basename "$s")" in run.sh | common.sh) continue ;; esac
  [ -n "${1:-}" ] && [[ "$(basename "$s")" != *"$1"* ]] && continue
  echo "== $(basename "$s" .sh)"
  bash "$s" 2>&1 | tee -a "$log" || status=1
done
echo "load after: $(uptime)" | tee -a "$log"
echo "== summary"
grep -E '^(RATIO|load)' "$log" || true
exit $status
