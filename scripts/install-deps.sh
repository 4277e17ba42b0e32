#!/usr/bin/env bash
# The one list of Debian packages the project needs (build, tests, font, display).
# Installs only what is missing; needs root or sudo for that.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins libqt6test6 qt6-translations-l10n
  libsimdjson-dev libzip-dev libxml2-dev zlib1g-dev
  fonts-noto-cjk xvfb xauth x11-apps
  liblnk-utils python3 python3-srt unzip zip fd-find
  dpkg-dev desktop-file-utils appstream man-db file
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then SUDO=""; elif command -v sudo >/dev/null; then SUDO="sudo"; else
  echo "These Debian packages are missing and this user cannot install them: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
