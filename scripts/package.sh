#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR (default build/) with CPack, unpacks
# it and checks what it installs: programs, desktop entry, icons, metadata,
# manual pages, completion, licence, changelog, the package's dependencies,
# and what lintian says of it (no error, no warning).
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
need usr/share/man/man1/cliptessa-cli.1.gz
need usr/share/man/man1/cliptessa.1.gz
need usr/share/doc/cliptessa/changelog.gz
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
for page in cliptessa-cli cliptessa; do
  man -l "$tree/usr/share/man/man1/$page.1.gz" >/dev/null 2>"$tree/man.err" || { cat "$tree/man.err" >&2; fail=1; }
  if [ -s "$tree/man.err" ]; then cat "$tree/man.err" >&2; fail=1; fi
done
bash -n "$tree/usr/share/bash-completion/completions/cliptessa-cli"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libzip4 libxml2 qt6-qpa-plugins qt6-translations-l10n; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib" >&2; fail=1; }
done
"$tree/usr/bin/cliptessa-cli" --version
"$tree/usr/bin/cliptessa" --version
"$tree/usr/bin/cliptessa" --help | grep -q -- --workdir || { echo "cliptessa --help lacks its options" >&2; fail=1; }
# Without a display: a message in Chinese on standard error and status 1.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tree/usr/bin/cliptessa" 2>"$tree/nodisplay.err" >/dev/null || status=$?
if [ $status -ne 1 ] || ! grep -q "找不到可用的图形显示" "$tree/nodisplay.err"; then
  echo "cliptessa without a display: status $status, said: $(cat "$tree/nodisplay.err")" >&2; fail=1
fi

# lintian: no error and no warning.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" || { echo "lintian found errors or warnings in $deb" >&2; fail=1; }
exit $fail
