#!/usr/bin/env bash
# Builds Qt's base module (Core, Gui, Widgets, Test and the Windows platform
# plugin) for 64-bit Windows from Debian's own qtbase source package, as DLLs,
# with the MinGW-w64 cross compiler and this machine's Qt tools (moc, rcc, uic).
# Installs once per source and compiler version into a cache outside the clone
# (CLIPTESSA_WIN_CACHE, default ~/.cache/cliptessa-win) and prints the prefix.
# Debian ships no Qt for MinGW; cold, this takes 1,265 to 6,550 CPU-seconds
# (measured on two machines).
#   --cached   only tell: print the prefix when it is in the cache, else fail
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${CLIPTESSA_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/cliptessa-win}
jobs=${JOBS:-$(nproc)}

version=$(apt-cache showsrc --only-source qt6-base 2>/dev/null | awk '/^Version:/ { print $2; exit }')
if [ -z "$version" ]; then
  echo "build-qt-windows: no source package 'qt6-base' (is there a deb-src entry? see scripts/install-deps.sh --windows)" >&2
  exit 1
fi
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
if [ "${host_version%%+*}" != "${version%%+*}" ]; then
  # moc and rcc must match the Qt they generate code for.
  echo "build-qt-windows: the host's Qt tools ($host_version) differ from the qtbase source ($version)" >&2
  exit 1
fi
gcc_version=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)

# The project's toolchain file: compilers and find roots for x86_64-w64-mingw32.
# Qt's DLLs use the C++ runtime's DLLs, which the program then shares.
options=(
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON                      # DLLs: Qt is LGPL, and users may replace them
  -DQT_HOST_PATH=/usr                         # moc, rcc, uic and the CMake helpers of the host's Qt 6.4
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF  # Qt's own, not needed
  -DFEATURE_tabletevent=OFF                   # Debian's source strips the wintab header it needs
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF
  -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF  # modules the program does not use
  -DINPUT_opengl=no -DFEATURE_opengl=OFF      # both: the first alone leaves dynamic GL on, which fails to build
  -DFEATURE_vulkan=OFF
  -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF  # Qt's own copy: the offscreen platform (tests) draws text with it
  -DFEATURE_fontconfig=OFF                    # the windows platform finds fonts through DirectWrite/GDI
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF        # the program shows only PNG and ICO pictures
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF
  -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF  # no MinGW builds of these in Debian
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_png=OFF -DFEATURE_system_doubleconversion=OFF  # Qt's bundled copies: no MinGW packages
  # direct2d stays on: without it the Windows plugin lacks its DirectWrite font database and fails to link.
)
# The key names the versions and the options, so that a change of either builds anew.
options_hash=$(printf '%s\n' "${options[@]}" | sed "s|$root|ROOT|; s|$cache|CACHE|" | sha256sum | cut -c1-10)
key="qtbase-${version}_gcc-${gcc_version}_$options_hash"
key=${key//[:~+]/_}
prefix=$cache/$key
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi
[ "${1:-}" = "--cached" ] && exit 1

# Two builds filling one key would race on the final rename: the second waits,
# then finds the first one's result.
mkdir -p "$cache"
exec 9>"$cache/.$key.lock"
if ! flock -n 9; then
  echo "build-qt-windows: another build of $key is running; waiting for it" >&2
  flock 9
fi
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

work=$(mktemp -d "$cache/.work-qt-XXXXXX")
trap 'rm -rf "$work"' EXIT
start=$SECONDS
(cd "$work" && apt-get source -qq --only-source "qt6-base=$version" >"$work/source.log" 2>&1) ||
  { cat "$work/source.log" >&2; exit 1; }
src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
echo "build-qt-windows: fetched qtbase $version ($((SECONDS - start)) s)" >&2

start=$SECONDS
# A fresh build folder: reconfiguring an old one keeps stale feature values.
cmake -S "$src" -B "$work/build" -G Ninja -Wno-dev "${options[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/configure.log" 2>&1 ||
  { tail -n 40 "$work/configure.log" >&2; exit 1; }
echo "build-qt-windows: configured ($((SECONDS - start)) s)" >&2
start=$SECONDS
cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
  { grep -m 20 -B 2 -A 8 -E 'error|FAILED' "$work/build.log" >&2 || tail -n 40 "$work/build.log" >&2; exit 1; }
echo "build-qt-windows: built ($((SECONDS - start)) s)" >&2
# Installed under a staging root, then renamed into place whole.
DESTDIR=$work/dest cmake --install "$work/build" >"$work/install.log" 2>&1 ||
  { tail -n 20 "$work/install.log" >&2; exit 1; }
touch "$work/dest$prefix/.complete"
rm -rf "$prefix"
mv "$work/dest$prefix" "$prefix"
# Builds with other versions or options are of no further use.
for old in "$cache"/qtbase-*; do
  [ "$old" = "$prefix" ] || rm -rf "$old"
done
echo "build-qt-windows: installed $(du -sh "$prefix" | cut -f1) into $prefix" >&2
echo "$prefix"
