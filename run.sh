#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "Built. There is no display to open the window on: run this from a desktop session," >&2
    echo "or under a virtual one, e.g. xvfb-run ./run.sh" >&2
    exit 1
fi
exec "$root/build/mirad-ascii-server" "$@"
