#!/usr/bin/env bash
# Cross-builds for Windows and tests under Wine (a fresh prefix of its own):
#   1. the command line's table, against the Linux command line on the same input,
#      beside 2. the window suites, offscreen (while the zip and installer are made);
#   3. the real window program (the portable zip unpacked) on an X server with
#      the windows platform: setup window, toolbox, draft chooser, a pack that
#      must equal the Linux build's; screenshots into build-windows/screenshots;
#   4. the installer: silent install, the installed program starts, uninstall.
# Qt for Windows comes from the cache (scripts/build-qt-windows.sh). When it is
# not there, it is built if its about 6,550 CPU-seconds take at most
# CLIPTESSA_QT_MINUTES (default 30) on this machine's cores; otherwise only the
# command line is tested and 2 to 4 are skipped, with a notice.
#   LINUX_CLI   the Linux command line to compare with (default: the suites' copy,
#               build/bin/cliptessa-cli-test, which sees no host editor that another
#               program runs on this machine; built when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stage=$SECONDS
"$root/scripts/install-deps.sh" --windows

gui=1
if ! "$root/scripts/build-qt-windows.sh" --cached >/dev/null; then
  cores=$(nproc)
  qt_minutes=$(( (6550 + cores * 60 - 1) / (cores * 60) ))
  if [ "$qt_minutes" -gt "${CLIPTESSA_QT_MINUTES:-30}" ]; then
    gui=0
    notice="test-windows: SKIPPED the window program's tests (suites, real window, installer): Qt for Windows
test-windows: is not in the cache, and building it would take about $qt_minutes minutes on $cores cores.
test-windows: Build it once with scripts/build-qt-windows.sh, or set CLIPTESSA_QT_MINUTES=$qt_minutes."
    printf '%s\n' "$notice" >&2
  fi
fi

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
if [ $gui -eq 1 ]; then
  BUILD_DIR=$build "$root/scripts/build-windows.sh" --no-packages
  qt_prefix=$(cat "$build/qt-prefix")
  # The zip and the installer are made while the command line and the suites are tested.
  BUILD_DIR=$build "$root/scripts/build-windows.sh" --packages ZIP &
  zip_made=$!
  BUILD_DIR=$build "$root/scripts/build-windows.sh" --packages NSIS &
  installer_made=$!
else
  BUILD_DIR=$build "$root/scripts/build-windows.sh" --cli
fi
win=$build/bin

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

# The command line's table beside the window suites, its report shown after theirs.
(step "the command line's table under Wine" \
   timeout 1200 python3 "$root/tests/wine/wine_table.py" "$win/cliptessa-cli.exe" "$win/linkprobe.exe" "$linux_cli" "$scratch"
 exit $status) >"$scratch/table.log" 2>&1 &
table=$!
if [ $gui -eq 1 ]; then
  # The window suites, on Qt's offscreen platform (tests/wine/run-suite.sh hands
  # Qt's variables on to Wine). They find Qt's DLLs (and Qt Test's) in Qt's
  # folder, the C++ runtime in the cross compiler's, and the offscreen platform
  # among Qt's plugins.
  runtime_path="Z:$qt_prefix/bin"
  for dll in libstdc++-6.dll libwinpthread-1.dll; do
    runtime_path+=";Z:$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)")"
  done
  step "the window suites under Wine" env WINEPATH="$runtime_path" QT_PLUGIN_PATH="Z:$qt_prefix/plugins" \
    ctest --test-dir "$build" --output-on-failure -j 4
fi
wait "$table" || status=1
cat "$scratch/table.log" >&2
if [ $gui -eq 0 ]; then
  printf '%s\n' "$notice" >&2
  echo "test-windows: the whole stage $((SECONDS - stage)) s" >&2
  exit $status
fi

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
xvfb=$!
until [ -s "$scratch/display" ]; do
  kill -0 "$xvfb" 2>/dev/null || { echo "test-windows: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=:$(cat "$scratch/display")
# A window manager, as on a desktop.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  kill -0 "$wm" 2>/dev/null || { echo "test-windows: openbox did not start" >&2; exit 1; }
  sleep 0.1
done

# The table and the suites ran without a display, and Wine's desktop process
# started then has none: a window program joining it never shows a window.
# Its processes end now, so that the next start brings a desktop on this display.
timeout 60 wineserver -k >/dev/null 2>&1 || true
timeout 120 wineserver -w || true

shots=$build/screenshots
rm -rf "$shots"
mkdir -p "$shots"
if wait "$zip_made"; then
  # What the program ships, unpacked as a user would.
  portable=$scratch/portable
  mkdir -p "$portable"
  (cd "$portable" && unzip -q "$build"/Cliptessa-*-portable.zip)
  portable=$(find "$portable" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  step "the real window under Wine" \
    timeout 900 python3 "$root/tests/wine/window_check.py" "$portable" "$win/cliptessa-cli.exe" "$linux_cli" \
    "$scratch/window" "$shots"
else
  status=1
  echo "test-windows: the portable zip was not made" >&2
fi
if wait "$installer_made"; then
  step "the installer under Wine" \
    timeout 900 python3 "$root/tests/wine/installer_check.py" "$(ls "$build"/Cliptessa-*-setup.exe)" "$scratch/installer" "$shots"
else
  status=1
  echo "test-windows: the installer was not made" >&2
fi
echo "test-windows: screenshots in $shots; the whole stage $((SECONDS - stage)) s" >&2
exit $status
