#!/usr/bin/env bash
# Cross-builds the command line for Windows: build-windows/bin/cliptessa-cli.exe
# (one static program) and the small Windows programs the Wine tests use.
# libzip, libxml2 and simdjson are built from Debian's source packages once per
# set of versions, into a cache outside the clone (CLIPTESSA_WIN_CACHE, default
# ~/.cache/cliptessa-win). Extra arguments go to CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --windows

build=${BUILD_DIR:-$root/build-windows}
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
key="libzip-$(src_version libzip)_libxml2-$(src_version libxml2)_simdjson-$(src_version simdjson)_gcc-$gcc_version"
key=${key//[:~+]/_}
prefix=$cache/$key

build_dep() {  # name source-dir cmake-args...
  local name=$1 src=$2 start=$SECONDS
  shift 2
  # Each into its own prefix: the three build at once.
  cmake -S "$src" -B "$work/build-$name" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/prefix-$name" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$work/$name.log" 2>&1 &&
  cmake --build "$work/build-$name" -j "$jobs" >>"$work/$name.log" 2>&1 &&
  cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 ||
    { echo "build-windows: building $name failed:" >&2; tail -n 30 "$work/$name.log" >&2; return 1; }
  echo "build-windows: $name built for Windows ($((SECONDS - start)) s)" >&2
}

if [ ! -f "$prefix/.complete" ]; then
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/.work-XXXXXX")
  staging=$work/prefix
  trap 'rm -rf "$work"' EXIT
  start=$SECONDS
  (cd "$work" && apt-get source -qq --only-source libzip libxml2 simdjson >/dev/null 2>"$work/source.log") ||
    { cat "$work/source.log" >&2; exit 1; }
  echo "build-windows: fetched the sources of libzip, libxml2 and simdjson ($((SECONDS - start)) s)" >&2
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
  failed=0
  for pid in $libzip $libxml2 $simdjson; do wait "$pid" || failed=1; done
  [ $failed -eq 0 ] || exit 1
  mkdir -p "$staging"
  for name in libzip libxml2 simdjson; do cp -a "$work/prefix-$name/." "$staging/"; done
  rm -rf "$prefix"
  mv "$staging" "$prefix"
  touch "$prefix/.complete"
  # Older sets of versions are of no further use.
  find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name "$key" ! -name ".work-*" -exec rm -rf {} +
fi

start=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCLIPTESSA_GUI=OFF "$@" >/dev/null
cmake --build "$build" -j "$jobs"
echo "build-windows: cross-built the command line ($((SECONDS - start)) s)" >&2
