#!/usr/bin/env bash
# Makes the README's screenshots of the History window on a virtual X
# display, from a simulated module's day written with the store: the day
# with its gaps, an hour zoomed into, the counters as rates. Also writes the
# CSV export of that day's night.
#
#   scripts/history-screenshots.sh                       # builds build/ through scripts/setup.sh
#   BUILD_DIR=build-other scripts/history-screenshots.sh  # uses that build directory as it is
#
# Writes docs/screenshots/history-day.png, history-hour.png, history-rates.png
# and docs/history-night.csv.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/docs/screenshots

"$root/scripts/install-missing.sh" xvfb xauth
if [[ -n "${BUILD_DIR:-}" ]]; then
    case "$BUILD_DIR" in
        /*) build=$BUILD_DIR ;;
        *) build=$root/$BUILD_DIR ;;
    esac
else
    "$root/scripts/setup.sh"
    build=$root/build
fi
shots=$build/tools/mirad-history-shots
[[ -x "$shots" ]] || { echo "missing $shots: build first" >&2; exit 1; }

mkdir -p "$out"
export XDG_CONFIG_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    "$shots" "$out" "$root/docs/history-night.csv"
