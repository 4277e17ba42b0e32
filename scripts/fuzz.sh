#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang into build-fuzz/ and runs one
# target or all of them, side by side, each for SECONDS (default 30).
#   scripts/fuzz.sh [all|TARGET...] [-t SECONDS] [-n RUNS] [-j PARALLEL]
#   -n RUNS       stop each target after RUNS executions instead of a time
#   -j PARALLEL   targets running at once (default: the number of cores)
# Seeds come from fuzz/corpus/TARGET; what a run finds is kept in
# build-fuzz/corpus/TARGET; a failing input is saved in build-fuzz/artifacts/.
# Exit status: non-zero when any target found a crash or a broken invariant.
# FUZZ_TARGETS_DIR=DIR runs the ready programs DIR/fuzz_TARGET instead of
# building (the script's own test runs stand-ins that way).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=30
runs=
jobs=$(nproc)
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds=$2; shift 2 ;;
    -n) runs=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    all) shift ;;
    *) targets+=("$1"); shift ;;
  esac
done

if [ -n "${FUZZ_TARGETS_DIR:-}" ]; then
  bin=$FUZZ_TARGETS_DIR
  if [ ${#targets[@]} -eq 0 ]; then
    for f in "$bin"/fuzz_*; do t=$(basename "$f"); targets+=("${t#fuzz_}"); done
  fi
else
  bin=$build/bin
  "$root/scripts/install-deps.sh"
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCLIPTESSA_FUZZ=ON -DCLIPTESSA_GUI=OFF \
    -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  if [ ${#targets[@]} -eq 0 ]; then
    for f in "$root"/fuzz/fuzz_*.cpp; do t=$(basename "$f" .cpp); targets+=("${t#fuzz_}"); done
  fi
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"
fi

# The targets that work on files write small scratch files at every run: keep
# them in memory where the system offers it.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
# Freed memory waits in a 256 MB quarantine by default, so that nearly every
# allocation of a short run lands on a fresh page: a few MB still catch a use
# after free within a run, at several times the speed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:quarantine_size_mb=16}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
limit=(-max_total_time="$seconds")
[ -n "$runs" ] && limit=(-runs="$runs")
mkdir -p "$build/logs"
# Each run leaves its exit status in a file of its own: the shell's table of
# finished children can lose one ("wait: pid ... is not a child of this
# shell"), a file cannot.
status_dir=$(mktemp -d "$build/logs/status.XXXXXX")
trap 'rm -rf "$status_dir"' EXIT

run_one() {
  local t=$1 corpus=$build/corpus/$1 art=$build/artifacts/$1/
  mkdir -p "$corpus" "$art"
  local dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  if "$bin/fuzz_$t" "${limit[@]}" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$art" "${dict[@]}" "$corpus" "$root/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1; then
    echo "ok     $t: $(grep -h -o 'Done [0-9]* runs in [0-9]* second(s)' "$build/logs/$t.log" | tail -1)"
  else
    echo "FAILED $t (log: $build/logs/$t.log)"
    tail -n 30 "$build/logs/$t.log"
    return 1
  fi
}

# The run's status is written last, so a file that is there is whole.
run_and_record() {
  local code=0
  run_one "$1" || code=$?
  echo "$code" > "$status_dir/$1.tmp"
  mv "$status_dir/$1.tmp" "$status_dir/$1"
}

finished() { find "$status_dir" -maxdepth 1 -type f ! -name '*.tmp' | wc -l; }

started=0
for t in "${targets[@]}"; do
  while [ $((started - $(finished))) -ge "$jobs" ]; do sleep 0.1; done
  run_and_record "$t" &
  started=$((started + 1))
done
wait  # every child, whatever the shell remembers of them
status=0
for t in "${targets[@]}"; do
  code=$(cat "$status_dir/$t" 2> /dev/null || echo missing)
  if [ "$code" != 0 ]; then
    [ "$code" = missing ] && echo "FAILED $t (it ended without a status)"
    status=1
  fi
done
exit $status
