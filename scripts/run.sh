#!/usr/bin/env bash
# Sets up, builds and starts the launcher from its install folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
exe=${HALVANE_BUILD_DIR:-$root/build}/install/Halvane.exe
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No screen found: starting the launcher on a virtual one (xvfb-run -a $exe)."
    exec xvfb-run -a "$exe"
fi
exec "$exe"
