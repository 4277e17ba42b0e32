#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window program (it keeps
# config.ini and draft-preview in its per-user folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
BUILD_DIR=${BUILD_DIR:-$root/build} "$root/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "cliptessa: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Start it from a desktop session, or use cliptessa-cli for batch work." >&2
  exit 1
fi
exec "${BUILD_DIR:-$root/build}/bin/cliptessa"
