#!/usr/bin/env bash
# Cross-builds the Windows command line and runs its table under Wine (a fresh,
# headless prefix), comparing with the Linux command line on the same input.
#   LINUX_CLI   the Linux cliptessa-cli to compare with (default build/bin/, built
#               there without the window program when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build-windows.sh"
win=${BUILD_DIR:-$root/build-windows}/bin

linux_cli=${LINUX_CLI:-$root/build/bin/cliptessa-cli}
if [ ! -x "$linux_cli" ]; then
  BUILD_DIR=$root/build-cli "$root/scripts/build.sh" -DCLIPTESSA_GUI=OFF -DBUILD_TESTING=OFF
  linux_cli=$root/build-cli/bin/cliptessa-cli
fi

scratch=$(mktemp -d /tmp/cliptessa-wine.XXXXXX)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
echo "test-windows: making a fresh Wine prefix" >&2
timeout 300 wineboot -i >/dev/null 2>&1
timeout 60 wineserver -w || true
timeout 1200 python3 "$root/tests/wine/wine_table.py" "$win/cliptessa-cli.exe" "$win/linkprobe.exe" "$linux_cli" "$scratch"
