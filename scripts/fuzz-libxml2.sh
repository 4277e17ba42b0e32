#!/usr/bin/env bash
# Builds libxml2 from Debian's source with the fuzzing flags (clang, coverage
# for libFuzzer, ASan, UBSan), static, into a cache outside the clone keyed by
# the source's and clang's versions, and prints its prefix. The fuzz build
# links it, so that the HTML target gets guidance inside the parser.
#   CLIPTESSA_FUZZ_CACHE (default ~/.cache/cliptessa-fuzz)
# Needs a deb-src entry (scripts/install-deps.sh --windows adds one).
set -euo pipefail
cache=${CLIPTESSA_FUZZ_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/cliptessa-fuzz}
version=$(apt-cache showsrc --only-source libxml2 2>/dev/null | awk '/^Version:/ { print $2; exit }')
if [ -z "$version" ]; then
  echo "fuzz-libxml2: no source package 'libxml2' (is there a deb-src entry? see scripts/install-deps.sh --windows)" >&2
  exit 1
fi
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
key="libxml2-${version}_clang-$(clang -dumpversion)_$(printf '%s' "$flags" | md5sum | cut -c1-8)"
key=${key//[:~+]/_}
prefix=$cache/$key

mkdir -p "$cache"
# Two builds filling one key would race on its final rename: the second waits for the first.
exec 8>"$cache/.$key.lock"
flock 8
if [ ! -f "$prefix/.complete" ]; then
  work=$(mktemp -d "$cache/.work-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  start=$SECONDS
  (cd "$work" && apt-get source -qq --only-source libxml2 >/dev/null 2>"$work/source.log") ||
    { cat "$work/source.log" >&2; exit 1; }
  src=$(find "$work" -maxdepth 1 -type d -name 'libxml2-*' | head -n 1)
  { CC=clang CFLAGS="$flags" cmake -S "$src" -B "$work/build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=None \
      -DCMAKE_INSTALL_PREFIX="$work/prefix" -DBUILD_SHARED_LIBS=OFF -DLIBXML2_WITH_ICU=OFF \
      -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_PROGRAMS=OFF \
      -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_MODULES=OFF &&
    cmake --build "$work/build" -j "$(nproc)" && cmake --install "$work/build"; } >"$work/build.log" 2>&1 ||
    { echo "fuzz-libxml2: building libxml2 failed:" >&2; tail -n 30 "$work/build.log" >&2; exit 1; }
  rm -rf "$prefix"
  mv "$work/prefix" "$prefix"
  touch "$prefix/.complete"
  echo "fuzz-libxml2: libxml2 $version built for fuzzing ($((SECONDS - start)) s)" >&2
  # Builds of other versions or flags are of no further use.
  find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'libxml2-*' ! -name "$key" -exec rm -rf {} +
  rm -rf "$work"
  trap - EXIT
fi
flock -u 8
echo "$prefix"
