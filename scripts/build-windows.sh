#!/usr/bin/env bash
# Cross-builds for Windows into build-windows/: bin/cliptessa.exe (the window
# program, against Qt's DLLs), bin/cliptessa-cli.exe (one static program), the
# window suites and the small programs the Wine tests use; then the installer
# Cliptessa-<version>-setup.exe and the portable Cliptessa-<version>-portable.zip.
# libzip, libxml2, simdjson and utf8proc are built from Debian's source packages once per
# set of versions, and Qt by scripts/build-qt-windows.sh, into a cache outside
# the clone (CLIPTESSA_WIN_CACHE, default ~/.cache/cliptessa-win).
#   --cli                only the command line and its Wine helpers (no Qt, no packages)
#   --no-packages        the programs and suites, without the installer and the zip
#   --packages GENERATOR only the installer (NSIS) or the zip (ZIP) of a build made before
# Extra arguments go to CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-windows}

package() {  # CPack generators, ";" between them
  local start=$SECONDS log=$build/cpack-${1//;/-}.log
  (cd "$build" && cpack -G "$1" >"$log" 2>&1) || { tail -n 30 "$log" >&2; return 1; }
  for f in "$build"/Cliptessa-*-setup.exe "$build"/Cliptessa-*-portable.zip; do
    case "$f:$1" in
      *-setup.exe:*NSIS* | *-portable.zip:*ZIP*) echo "build-windows: $(basename "$f"): $(du -k "$f" | cut -f1) KiB" >&2 ;;
    esac
  done
  echo "build-windows: made ${1//;/ and } ($((SECONDS - start)) s)" >&2
}
if [ "${1:-}" = "--packages" ]; then
  package "$2"
  exit
fi

"$root/scripts/install-deps.sh" --windows
gui=1 packages=1
[ "${1:-}" = "--cli" ] && { gui=0; shift; }
[ "${1:-}" = "--no-packages" ] && { packages=0; shift; }

cache=${CLIPTESSA_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/cliptessa-win}
toolchain=$root/cmake/mingw-w64.cmake
jobs=$(nproc)

src_version() {
  local v
  v=$(apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2; exit }')
  if [ -z "$v" ]; then
    echo "build-windows: no source package '$1' (is there a deb-src entry? see scripts/install-deps.sh --windows)" >&2
    exit 1
  fi
  echo "$v"
}
gcc_version=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
key="libzip-$(src_version libzip)_libxml2-$(src_version libxml2)_simdjson-$(src_version simdjson)_utf8proc-$(src_version utf8proc)_gcc-$gcc_version"
key=${key//[:~+]/_}
prefix=$cache/$key

build_dep() {  # name source-dir cmake-args...
  local name=$1 src=$2 start=$SECONDS
  shift 2
  # Each into its own prefix: they build at once.
  cmake -S "$src" -B "$work/build-$name" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/prefix-$name" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$work/$name.log" 2>&1 &&
  cmake --build "$work/build-$name" -j "$jobs" >>"$work/$name.log" 2>&1 &&
  cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 ||
    { echo "build-windows: building $name failed:" >&2; tail -n 30 "$work/$name.log" >&2; return 1; }
  echo "build-windows: $name built for Windows ($((SECONDS - start)) s)" >&2
}

# Qt takes long: it builds (or is found in the cache) while the rest goes on.
if [ $gui -eq 1 ]; then
  mkdir -p "$cache"
  qt_out=$(mktemp "$cache/.qt-prefix-XXXXXX")
  "$root/scripts/build-qt-windows.sh" >"$qt_out" &
  qt_build=$!
fi

mkdir -p "$cache"
# Two builds filling one key would race on its final rename: the second waits for the first.
exec 8>"$cache/.$key.lock"
flock 8
if [ ! -f "$prefix/.complete" ]; then
  work=$(mktemp -d "$cache/.work-XXXXXX")
  staging=$work/prefix
  trap 'rm -rf "$work"' EXIT
  start=$SECONDS
  (cd "$work" && apt-get source -qq --only-source libzip libxml2 simdjson utf8proc >/dev/null 2>"$work/source.log") ||
    { cat "$work/source.log" >&2; exit 1; }
  echo "build-windows: fetched the sources of libzip, libxml2, simdjson and utf8proc ($((SECONDS - start)) s)" >&2
  dir_of() { find "$work" -maxdepth 1 -type d -name "$1-*" | head -n 1; }
  build_dep libzip "$(dir_of libzip)" -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF &
  libzip=$!
  build_dep libxml2 "$(dir_of libxml2)" -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF \
    -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF \
    -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_HTML=ON -DLIBXML2_WITH_THREADS=ON &
  libxml2=$!
  build_dep simdjson "$(dir_of simdjson)" -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_BUILD_STATIC=ON &
  simdjson=$!
  build_dep utf8proc "$(dir_of utf8proc)" -DUTF8PROC_ENABLE_TESTING=OFF &
  utf8proc=$!
  failed=0
  for pid in $libzip $libxml2 $simdjson $utf8proc; do wait "$pid" || failed=1; done
  [ $failed -eq 0 ] || exit 1
  mkdir -p "$staging"
  for name in libzip libxml2 simdjson utf8proc; do cp -a "$work/prefix-$name/." "$staging/"; done
  rm -rf "$prefix"
  mv "$staging" "$prefix"
  touch "$prefix/.complete"
  # Older sets of these versions are of no further use (Qt's folders are not ours to remove).
  find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'libzip-*' ! -name "$key" -exec rm -rf {} +
  rm -rf "$work"
  trap - EXIT
fi
flock -u 8

prefixes=$prefix
gui_option=-DCLIPTESSA_GUI=OFF
if [ $gui -eq 1 ]; then
  wait "$qt_build" || { rm -f "$qt_out"; exit 1; }
  qt_prefix=$(tail -n 1 "$qt_out")
  rm -f "$qt_out"
  prefixes="$prefix;$qt_prefix"
  # A cross-built Qt takes moc, rcc and uic from the host's Qt.
  gui_option="-DCLIPTESSA_GUI=ON -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake"
  mkdir -p "$build"
  echo "$qt_prefix" >"$build/qt-prefix"  # for the tests under Wine
fi

start=$SECONDS
# The window suites run under Wine through CTest.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefixes" \
  -DCMAKE_BUILD_TYPE=Release $gui_option -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tests/wine/run-suite.sh" "$@" >/dev/null
cmake --build "$build" -j "$jobs"
if [ $gui -eq 0 ]; then
  echo "build-windows: cross-built the command line ($((SECONDS - start)) s)" >&2
  exit 0
fi
echo "build-windows: cross-built the programs and the window suites ($((SECONDS - start)) s)" >&2
[ $packages -eq 1 ] || exit 0
package "NSIS;ZIP"
