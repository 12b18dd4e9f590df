#!/usr/bin/env bash
# Makes the README's screenshots from the real programs on a virtual X
# display: the console connected to the simulated module with the three
# Polling boxes ticked, its traffic view, and its Settings dialog.
#
#   scripts/screenshots.sh                      # builds build/ through scripts/setup.sh
#   BUILD_DIR=build-other scripts/screenshots.sh # uses that build directory as it is
#
# Writes docs/screenshots/console.png, traffic.png and settings.png. Run it
# again whenever the window changes. It drives the window as an operator
# would (click, type, Tab, space, Ctrl+T, Ctrl+,); the clicks use the
# positions of the port field and the first Polling box, which the window
# keeps fixed. The console keeps its settings in a scratch folder, so it
# starts as on a first run and leaves yours alone.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/docs/screenshots

# The virtual display, the input driver and the window grabber, from Debian.
packages=(xvfb xdotool imagemagick)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if ((${#missing[@]})); then
    echo "Installing missing packages: ${missing[*]}"
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ -n "${BUILD_DIR:-}" ]]; then
    case "$BUILD_DIR" in
        /*) build=$BUILD_DIR ;;
        *) build=$root/$BUILD_DIR ;;
    esac
else
    "$root/scripts/setup.sh"
    build=$root/build
fi
console=$build/mirad-ascii-server
simulator=$build/tools/mirad-module-sim
for program in "$console" "$simulator"; do
    [[ -x "$program" ]] || { echo "missing $program: build first" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to ten seconds for a command to succeed.
wait_for() {
    local tries=50
    until "$@" >/dev/null 2>&1; do
        ((--tries > 0)) || { echo "gave up waiting for: $*" >&2; exit 1; }
        sleep 0.2
    done
}

# Wide enough for the console and, beside it, the traffic view.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for test -s "$work/display"
export DISPLAY=:$(cat "$work/display")
export QT_QPA_PLATFORM=xcb
export XDG_CONFIG_HOME=$work/config

# A port nothing listens on.
port=$((20000 + RANDOM % 20000))
while ss -ltnH "( sport = :$port )" | grep -q .; do
    port=$((20000 + RANDOM % 20000))
done

"$console" >"$work/console.log" 2>&1 &
pids+=($!)
wait_for xdotool search --onlyvisible --name '^Mirad ASCII Server$'
console_window=$(xdotool search --onlyvisible --name '^Mirad ASCII Server$' | head -1)
sleep 0.5

# Positions in the window: the port field sits at (144, 48) in the
# connection group at (8, 384); the outputs' Polling box at (16, 344) in the
# I/O group at (8, 8).
click() {
    xdotool mousemove --window "$console_window" "$1" "$2" click 1
    sleep 0.2
}
click 184 442
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 50 "$port"
# Tab goes from the port field to Listen.
xdotool key Tab space
sleep 0.5

# A module that takes 20 ms to answer, as one on a real network may, so the
# traffic view's reply times show figures worth reading.
"$simulator" --port "$port" --inputs-demo --reply-delay 20 >"$work/simulator.log" 2>&1 &
pids+=($!)
wait_for sh -c "ss -tnH state established '( dport = :$port )' | grep -q ."
sleep 1

# The three Polling boxes: click the first, Tab to the next two.
click 32 360
xdotool key Tab space Tab space
# A few of the simulator's input changes and counter edges, and seconds of
# polling for the link statistics.
sleep 4

xdotool mousemove --window "$console_window" 1 1
xdotool windowfocus --sync "$console_window"
xdotool key --clearmodifiers ctrl+t
wait_for xdotool search --onlyvisible --name '^Traffic'
traffic_window=$(xdotool search --onlyvisible --name '^Traffic' | head -1)
sleep 2

mkdir -p "$out"
import -window "$console_window" "$out/console.png"
import -window "$traffic_window" "$out/traffic.png"

# The Settings dialog, over the console, with an address typed in (the
# address field has the focus when it opens); the log folder and the
# history file left empty; in the MQTT group a broker and a user (Tab goes
# from the address past the log folder, the history file and their Browse
# buttons to the broker, then the prefix, left empty, to the user), and a
# stand-in password, which shows as dots.
xdotool windowfocus --sync "$console_window"
xdotool key --clearmodifiers ctrl+comma
wait_for xdotool search --onlyvisible --name '^Settings'
settings_window=$(xdotool search --onlyvisible --name '^Settings' | head -1)
sleep 0.5
xdotool type --delay 50 "192.168.0.10"
xdotool key Tab Tab Tab Tab Tab
xdotool type --delay 50 "broker.plant.example"
xdotool key Tab Tab
xdotool type --delay 50 "plant-bridge"
xdotool key Tab
xdotool type --delay 50 "stand-in"
sleep 0.5
import -window "$settings_window" "$out/settings.png"
echo "wrote $out/console.png, $out/traffic.png and $out/settings.png"
