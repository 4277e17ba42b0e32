#!/usr/bin/env bash
# Runs one cross-built Qt Test suite under Wine for CTest (the build's
# CMAKE_CROSSCOMPILING_EMULATOR). Under Wine a suite's own output reaches a pipe
# only through a file, so it writes one, shown here afterwards.
#   run-suite.sh SUITE.exe [ARGS...]
set -u
log=$(mktemp /tmp/cliptessa-suite.XXXXXX)
trap 'rm -f "$log"' EXIT
wine "$@" -o "Z:$log,txt"
status=$?
cat "$log"
exit $status
