#!/usr/bin/env bash
# Cross-builds for Windows and tests under Wine (a fresh prefix of its own):
#   1. the command line's table, against the Linux command line on the same input;
#   2. the window suites, offscreen;
#   3. the real window program (the portable zip unpacked) on an X server with
#      the windows platform: setup window, toolbox, draft chooser, a pack that
#      must equal the Linux build's; screenshots into build-windows/screenshots;
#   4. the installer: silent install, the installed program starts, uninstall.
#   LINUX_CLI   the Linux command line to compare with (default: the suites' copy,
#               build/bin/cliptessa-cli-test, which sees no host editor that another
#               program runs on this machine; built when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stage=$SECONDS
"$root/scripts/install-deps.sh" --windows

scratch=$(mktemp -d /tmp/cliptessa-wine.XXXXXX)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
xvfb= wm=
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# The fresh prefix is made while the program builds.
(start=$SECONDS
 timeout 300 wineboot -i >/dev/null 2>&1
 timeout 60 wineserver -w || true
 echo "test-windows: made a fresh Wine prefix ($((SECONDS - start)) s)" >&2) &
prefix_made=$!

build=${BUILD_DIR:-$root/build-windows}
BUILD_DIR=$build "$root/scripts/build-windows.sh"
win=$build/bin
qt_prefix=$(cat "$build/qt-prefix")

linux_cli=${LINUX_CLI:-$root/build/bin/cliptessa-cli-test}
if [ ! -x "$linux_cli" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
  cmake --build "$root/build" -j "$(nproc)" --target cliptessa-cli-test
fi
wait "$prefix_made"
status=0
step() {  # name command...
  local name=$1 start=$SECONDS
  shift
  "$@" || { status=1; echo "test-windows: $name FAILED" >&2; }
  echo "test-windows: $name ($((SECONDS - start)) s)" >&2
}

step "the command line's table under Wine" \
  timeout 1200 python3 "$root/tests/wine/wine_table.py" "$win/cliptessa-cli.exe" "$win/linkprobe.exe" "$linux_cli" "$scratch"

# What the program ships, unpacked as a user would.
portable=$scratch/portable
mkdir -p "$portable"
(cd "$portable" && unzip -q "$build"/Cliptessa-*-portable.zip)
portable=$(find "$portable" -mindepth 1 -maxdepth 1 -type d | head -n 1)

shots=$build/screenshots
rm -rf "$shots"
mkdir -p "$shots"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
xvfb=$!
until [ -s "$scratch/display" ]; do
  kill -0 "$xvfb" 2>/dev/null || { echo "test-windows: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=:$(cat "$scratch/display")
# A window manager, as on a desktop: without one a box over a modal window is never painted.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  kill -0 "$wm" 2>/dev/null || { echo "test-windows: openbox did not start" >&2; exit 1; }
  sleep 0.1
done
# The window suites, on Qt's offscreen platform (tests/wine/run-suite.sh hands
# Qt's variables on to Wine). They find Qt's DLLs (and Qt Test's) in Qt's
# folder, the C++ runtime in the shipped set, and the offscreen platform among
# Qt's plugins.
step "the window suites under Wine" env WINEPATH="Z:$qt_prefix/bin;Z:$portable" QT_PLUGIN_PATH="Z:$qt_prefix/plugins" \
  ctest --test-dir "$build" --output-on-failure -j 4

step "the real window under Wine" \
  timeout 900 python3 "$root/tests/wine/window_check.py" "$portable" "$win/cliptessa-cli.exe" "$linux_cli" \
  "$scratch/window" "$shots"
step "the installer under Wine" \
  timeout 900 python3 "$root/tests/wine/installer_check.py" "$(ls "$build"/Cliptessa-*-setup.exe)" "$scratch/installer" "$shots"
echo "test-windows: screenshots in $shots; the whole stage $((SECONDS - stage)) s" >&2
exit $status
