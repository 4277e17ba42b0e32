#!/usr/bin/env bash
# Cross-builds the Windows command line and runs its table under Wine (a fresh,
# headless prefix), comparing with the Linux command line on the same input.
#   LINUX_CLI   the Linux cliptessa-cli to compare with (default build/bin/, built
#               there without the window program when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stage=$SECONDS
"$root/scripts/install-deps.sh" --windows

scratch=$(mktemp -d /tmp/cliptessa-wine.XXXXXX)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# The fresh prefix is made while the program builds.
(start=$SECONDS
 timeout 300 wineboot -i >/dev/null 2>&1
 timeout 60 wineserver -w || true
 echo "test-windows: made a fresh Wine prefix ($((SECONDS - start)) s)" >&2) &
prefix_made=$!

"$root/scripts/build-windows.sh"
win=${BUILD_DIR:-$root/build-windows}/bin

linux_cli=${LINUX_CLI:-$root/build/bin/cliptessa-cli}
if [ ! -x "$linux_cli" ]; then
  BUILD_DIR=$root/build-cli "$root/scripts/build.sh" -DCLIPTESSA_GUI=OFF -DBUILD_TESTING=OFF
  linux_cli=$root/build-cli/bin/cliptessa-cli
fi
wait "$prefix_made"
start=$SECONDS
status=0
timeout 1200 python3 "$root/tests/wine/wine_table.py" "$win/cliptessa-cli.exe" "$win/linkprobe.exe" "$linux_cli" "$scratch" ||
  status=$?
echo "test-windows: the table under Wine ($((SECONDS - start)) s); the whole stage $((SECONDS - stage)) s" >&2
exit $status
