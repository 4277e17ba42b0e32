#!/usr/bin/env bash
# Runs one cross-built Qt Test suite under Wine for CTest (the build's
# CMAKE_CROSSCOMPILING_EMULATOR).
#   run-suite.sh SUITE.exe [ARGS...]
set -u
# Wine keeps QT_* variables from Windows programs (they are for the host's Qt)
# and hands on WINEQT_* as QT_*: the suites' platform (offscreen) and scale.
while IFS= read -r name; do
  export "WINE$name=${!name}"
done < <(compgen -e | grep '^QT_' || true)
# Under Wine a suite's own output reaches a pipe only through a file, so it
# writes one, shown here afterwards. Wine's own output goes to a file too: the
# prefix's background processes, started by whichever suite comes first, would
# otherwise hold CTest's pipe open until the last suite ends.
log=$(mktemp /tmp/cliptessa-suite.XXXXXX)
trap 'rm -f "$log" "$log.wine"' EXIT
wine "$@" -o "Z:$log,txt" </dev/null >"$log.wine" 2>&1
status=$?
cat "$log" "$log.wine"
exit $status
