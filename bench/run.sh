#!/usr/bin/env bash
# Builds the tree and runs every benchmark, printing the figures. Each
# benchmark measures its own floor in the same run and prints the ratio.
#
#   bench/run.sh                       # builds build/ through scripts/setup.sh
#   BUILD_DIR=build-bench bench/run.sh # configures and builds that directory instead
#   QUICK=1 bench/run.sh               # short runs: a smoke test, not figures
#   XVFB=1 bench/run.sh                # start-up and memory once more under Xvfb (xcb)
#
# Figures depend on the machine and its load: take them when `uptime` shows
# little else running, and repeat.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Two jobs at most: the machine is shared.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}

if [[ -n "${BUILD_DIR:-}" ]]; then
    case "$BUILD_DIR" in
        /*) build=$BUILD_DIR ;;
        *) build=$root/$BUILD_DIR ;;
    esac
    cmake -S "$root" -B "$build" -G Ninja -DMIRAD_BENCHMARKS=ON
    cmake --build "$build"
else
    "$root/scripts/setup.sh" --tests
    build=$root/build
fi
bench=$build/bench

# No display needed; QT_QPA_PLATFORM=xcb with DISPLAY set (e.g. under Xvfb)
# measures against an X server instead.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

if [[ -n "${QUICK:-}" ]]; then
    protocol_args=(--benchmark_min_time=0.05)
    round_trip_args=(--warmup 100 --trips 1000 --blocks 2)
    paced_args=(--warmup 50 --trips 500 --blocks 2)
    polling_args=(--seconds 2)
    traffic_args=(--seconds 2 --rounds 1)
    audit_args=(--seconds 2 --rounds 1 --lines 200)
    startup_args=(--runs 3 --polls 3000)
else
    protocol_args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
    round_trip_args=(--warmup 500 --trips 5000 --blocks 5)
    paced_args=(--warmup 300 --trips 3000 --blocks 5)
    polling_args=(--seconds 10)
    traffic_args=(--seconds 10 --rounds 3)
    audit_args=(--seconds 5 --rounds 3 --lines 2000)
    startup_args=(--runs 10 --polls 100000)
fi

section() {
    printf '\n==== %s    (load %s)\n' "$1" "$(cut -d' ' -f1-3 /proc/loadavg)"
}

section "machine"
echo "CPU:   $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "cores: $(nproc)"
echo "Qt:    $(qtpaths6 --qt-version 2>/dev/null || echo unknown)"
echo "date:  $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "platform: $QT_QPA_PLATFORM"

section "protocol_bench"
"$bench/protocol_bench" "${protocol_args[@]}"

# The round trip three ways: a reply that wakes the console on another CPU
# (as a network card's interrupt would), both on one CPU, and left to the
# scheduler.
for cpus in split same any; do
    section "round_trip --cpus $cpus"
    "$bench/round_trip" "${round_trip_args[@]}" --cpus "$cpus"
done
# As an operator uses it: a pause after each reply, so every command finds
# the machine idle.
section "round_trip --cpus split --pace gap --gap-ms 1"
"$bench/round_trip" "${paced_args[@]}" --cpus split --pace gap --gap-ms 1

section "polling_rate"
"$bench/polling_rate" "${polling_args[@]}"

# The traffic view open against closed, rounds alternating which goes first.
section "traffic_view"
"$bench/traffic_view" "${traffic_args[@]}"

# The audit log's cost at 1 ms polling, and what an fdatasync per line would
# cost, in a folder under /var/tmp (on disk, not in memory).
section "audit_log"
"$bench/audit_log" "${audit_args[@]}"

section "startup_memory"
"$bench/startup_memory" "${startup_args[@]}"

if [[ -n "${XVFB:-}" ]]; then
    section "startup_memory under Xvfb"
    xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
        "$bench/startup_memory" "${startup_args[@]}" --polls 0
fi
