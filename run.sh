#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh"

console="$root/build/mirad-ascii-server"
if [ ! -x "$console" ]; then
    echo "Built the protocol library; the console window is not part of this tree yet."
    exit 0
fi
exec "$console" "$@"
