#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR (default build/) with CPack, unpacks
# it and checks what it installs: programs, desktop entry, icons, metadata,
# manual page, completion, licence, and the package's dependencies.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build}
BUILD_DIR=$build "$root/scripts/build.sh"
cd "$build"
rm -f cliptessa_*.deb
cpack -G DEB >/dev/null
deb=$(ls cliptessa_*.deb)
echo "package: $build/$deb"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"

fail=0
need() { [ -e "$tree/$1" ] || { echo "missing in $deb: /$1" >&2; fail=1; }; }
need usr/bin/cliptessa
need usr/bin/cliptessa-cli
need usr/share/applications/org.example.Cliptessa.desktop
need usr/share/metainfo/org.example.Cliptessa.metainfo.xml
need usr/share/man/man1/cliptessa-cli.1
need usr/share/bash-completion/completions/cliptessa-cli
need usr/share/zsh/vendor-completions/_cliptessa-cli
need usr/share/doc/cliptessa/copyright
for size in 16 24 32 48 64 128 256; do
  png=usr/share/icons/hicolor/${size}x${size}/apps/org.example.Cliptessa.png
  need "$png"
  if [ -e "$tree/$png" ]; then
    file -b "$tree/$png" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
      { echo "not a ${size}x${size} RGBA PNG: /$png" >&2; fail=1; }
  fi
done

desktop-file-validate "$tree/usr/share/applications/org.example.Cliptessa.desktop"
appstreamcli validate --no-net --explain "$tree/usr/share/metainfo/org.example.Cliptessa.metainfo.xml"
man -l "$tree/usr/share/man/man1/cliptessa-cli.1" >/dev/null 2>"$tree/man.err" || { cat "$tree/man.err" >&2; fail=1; }
if [ -s "$tree/man.err" ]; then cat "$tree/man.err" >&2; fail=1; fi
bash -n "$tree/usr/share/bash-completion/completions/cliptessa-cli"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libzip4 libxml2 qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib" >&2; fail=1; }
done
"$tree/usr/bin/cliptessa-cli" --version
exit $fail
