#!/usr/bin/env bash
# scripts/fuzz.sh run on many short stand-in targets: every one is waited
# for and counted, a failing one fails the run, and one whose run ends
# without a status (its waiting shell killed) does too.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# stand_in DIR NAME BODY: a target that checks it was told its run count.
stand_in() {
  mkdir -p "$1"
  printf '#!/usr/bin/env bash\ncase " $* " in *" -runs=3 "*) ;; *) echo "no -runs=3 in: $*"; exit 9 ;; esac\n%s\n' "$3" > "$1/fuzz_$2"
  chmod +x "$1/fuzz_$2"
}
run() {  # DIR: runs the script on the targets of DIR; output in $work/out, status in $code
  code=0
  FUZZ_TARGETS_DIR=$1 FUZZ_BUILD_DIR=$work/build "$root/scripts/fuzz.sh" -n 3 -j 6 > "$work/out" 2>&1 || code=$?
}

# Many targets that end at once or nearly, more than run side by side.
for i in $(seq 1 150); do
  stand_in "$work/many" "t$i" "sleep 0.0$((i % 4)); echo 'Done 3 runs in 0 second(s)' >&2"
done
run "$work/many"
[ "$code" = 0 ] || { cat "$work/out"; fail "150 passing targets gave exit status $code"; }
[ "$(grep -c '^ok ' "$work/out")" = 150 ] || { cat "$work/out"; fail "not every target said ok"; }
grep -q 'Done 3 runs' "$work/out" || fail "the run counts are not shown"
if grep -q 'wait:' "$work/out"; then cat "$work/out"; fail "the shell lost a child"; fi

# One target finds a crash.
for i in $(seq 1 20); do stand_in "$work/crash" "t$i" "exit 0"; done
stand_in "$work/crash" t7 "echo 'deadly signal'; exit 1"
run "$work/crash"
[ "$code" = 1 ] || fail "a failing target gave exit status $code"
grep -q '^FAILED t7 ' "$work/out" || { cat "$work/out"; fail "the failing target is not named"; }
[ "$(grep -c '^ok ' "$work/out")" = 19 ] || { cat "$work/out"; fail "the other targets are not all ok"; }

# One target's waiting shell is killed: no status is a failure, never a pass.
for i in $(seq 1 10); do stand_in "$work/lost" "t$i" "exit 0"; done
stand_in "$work/lost" t3 'kill -9 $PPID'
run "$work/lost"
[ "$code" = 1 ] || { cat "$work/out"; fail "a run without a status gave exit status $code"; }
grep -q '^FAILED t3 (it ended without a status)' "$work/out" || { cat "$work/out"; fail "the run without a status is not named"; }
echo "fuzz.sh: all checks passed"
