#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh" --tests

# Window tests need no display.
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"

# The protocol's fuzz targets for about a minute, then the whole suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer.
"$root/scripts/fuzz.sh"
"$root/scripts/sanitize.sh"
