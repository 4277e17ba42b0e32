#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
#   --sanitize   build in build-asan/ with AddressSanitizer and UBSan instead
#   --tsan       build in build-tsan/ with ThreadSanitizer instead
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=$root/build
args=()
if [ "${1:-}" = "--sanitize" ]; then
  build=$root/build-asan
  args+=(-DCLIPTESSA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
elif [ "${1:-}" = "--tsan" ]; then
  build=$root/build-tsan
  args+=(-DCLIPTESSA_TSAN=ON)
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$root/scripts/tsan.supp}
fi
BUILD_DIR=$build "$root/scripts/build.sh" "${args[@]}"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
