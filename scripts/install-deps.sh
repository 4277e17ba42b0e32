#!/usr/bin/env bash
# The one list of Debian packages the project needs (build, tests, font, display).
# Installs only what is missing; needs root or sudo for that.
#   --windows   also the Windows cross-build and Wine, and a deb-src entry for
#               `apt-get source` of the libraries built for Windows
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins libqt6test6 qt6-translations-l10n
  libsimdjson-dev libzip-dev libxml2-dev zlib1g-dev libxxhash-dev libutf8proc-dev
  fonts-noto-cjk xvfb xauth x11-apps
  liblnk-utils python3 python3-srt unzip zip fd-find xxhash p7zip-full
  dpkg-dev desktop-file-utils appstream man-db file lintian bash-completion zsh
  clang libclang-rt-14-dev
  fusefat exfat-fuse dosfstools exfatprogs
)
# The cross compiler with POSIX threads (std::thread), zlib for it, Wine to run the
# tests, NSIS for the installer, xdotool and a window manager (openbox) to drive
# the real window under Wine (without a window manager modal boxes stay unpainted).
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev nsis xdotool openbox x11-utils
)

windows=0
[ "${1:-}" = "--windows" ] && { windows=1; PACKAGES+=("${WINDOWS_PACKAGES[@]}"); }

if [ "$(id -u)" -eq 0 ]; then SUDO=""; elif command -v sudo >/dev/null; then SUDO="sudo"; else SUDO="none"; fi

# A deb-src entry beside each Debian deb entry: same URIs, suites and key.
add_deb_src() {
  grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ && return 1
  local out=/etc/apt/sources.list.d/cliptessa-deb-src
  local added=1
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && grep -q 'debian' "$f" || continue
    sed -E 's/^Types:.*$/Types: deb-src/' "$f" | $SUDO tee -a "$out.sources" >/dev/null
    printf '\n' | $SUDO tee -a "$out.sources" >/dev/null
    added=0
  done
  if [ -f /etc/apt/sources.list ] && grep -qE '^deb .*debian' /etc/apt/sources.list; then
    grep -E '^deb .*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee "$out.list" >/dev/null
    added=0
  fi
  return $added
}

refresh=0
if [ $windows -eq 1 ] && [ "$SUDO" != none ] && add_deb_src; then refresh=1; fi

# Installed: unpacked and configured. A package whose triggers have not run
# yet (triggers-pending, triggers-awaited: another install is still busy, or
# was stopped before its triggers) works already. One line per architecture.
installed() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null |
    grep -qE '^(install|hold) ok (installed|triggers-pending|triggers-awaited)$'
}

# Another install (unattended upgrades, a second run of this script) may hold
# the package manager's locks: wait for it instead of failing. apt waits for
# dpkg's lock itself (DPkg::Lock::Timeout); the lock of the package lists that
# `apt-get update` takes it does not wait for, so a run that met a lock is
# tried again until the same time has passed.
lock_wait=${CLIPTESSA_APT_LOCK_WAIT:-600}    # seconds
retry_pause=${CLIPTESSA_APT_RETRY_PAUSE:-5}  # seconds
apt_get() {
  local deadline=$((SECONDS + lock_wait)) err rc told=0
  err=$(mktemp)
  while :; do
    rc=0
    $SUDO env LC_ALL=C DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>"$err" || rc=$?
    if [ $rc -ne 0 ] && [ $SECONDS -lt $deadline ] &&
       grep -qE 'Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock' "$err"; then
      [ $told -eq 1 ] || echo "Waiting for another install to let go of the package manager's lock..." >&2
      told=1
      sleep "$retry_pause"
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return $rc
  done
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  if [ $refresh -eq 1 ]; then apt_get update -qq; fi
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
if [ "$SUDO" = none ]; then
  echo "These Debian packages are missing and this user cannot install them: ${missing[*]}" >&2
  exit 1
fi
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
