#!/usr/bin/env bash
# Builds the tree and runs the benchmarks: all of them, or those named. Each
# measures its own floor in the same run and prints the ratio.
#
#   bench/run.sh                        # builds build/ through scripts/setup.sh, runs all
#   bench/run.sh round_trip             # only these (protocol_bench round_trip polling_rate
#                                       #   traffic_view traffic_filter audit_log startup_memory
#                                       #   gateway_memory mqtt_latency mqtt_polling_rate
#                                       #   gateway_modules gateway_history modbus_reads modbus_write
#                                       #   history_draw history_show history_write)
#   RUNS=5 bench/run.sh round_trip      # each five times, then the spread of the runs
#   QUICK=1 bench/run.sh                # short runs: a smoke test, not figures
#   BUILD_DIR=build-bench bench/run.sh  # configures and builds that directory instead
#
# Figures depend on the machine and its load: take them when `uptime` shows
# little else running.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
all=(protocol_bench round_trip polling_rate traffic_view traffic_filter audit_log startup_memory gateway_memory
    mqtt_latency mqtt_polling_rate gateway_modules gateway_history modbus_reads modbus_write history_draw history_show
    history_write)
# A name that is one program's mode: the program and the mode's flag.
declare -A programs=([gateway_history]="gateway_modules --history")
names=("${@:-${all[@]}}")
for name in "${names[@]}"; do
    [[ " ${all[*]} " == *" $name "* ]] || { echo "bench/run.sh: no benchmark $name (${all[*]})" >&2; exit 2; }
done

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} # the machine is shared
if [[ -n "${BUILD_DIR:-}" ]]; then
    build=$BUILD_DIR
    [[ $build == /* ]] || build=$root/$build
    cmake -S "$root" -B "$build" -G Ninja -DMIRAD_BENCHMARKS=ON
    targets=()
    for name in "${names[@]}"; do
        program=${programs[$name]:-$name}
        targets+=("${program%% *}")
    done
    cmake --build "$build" --target "${targets[@]}"
else
    "$root/scripts/setup.sh" --tests
    build=$root/build
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

declare -A args
if [[ -n "${QUICK:-}" ]]; then
    args=([protocol_bench]="--benchmark_min_time=0.05" [round_trip]="--warmup 100 --trips 1000 --blocks 20"
        [polling_rate]="--seconds 2" [traffic_view]="--seconds 2 --rounds 1"
        [traffic_filter]="--benchmark_min_time=0.05" [audit_log]="--seconds 2 --rounds 1 --lines 200"
        [startup_memory]="--runs 3" [gateway_memory]="--runs 1 --seconds 1"
        [mqtt_latency]="--samples 200 --warmup 20" [mqtt_polling_rate]="--seconds 2 --rounds 1"
        [gateway_modules]="--seconds 2 --most 100" [gateway_history]="--seconds 2 --most 10"
        [modbus_reads]="--warmup 50 --reads 500"
        [modbus_write]="--warmup 50 --writes 500 --blocks 10"
        [history_draw]="--frames 30" [history_show]="--runs 1 --steps 30"
        [history_write]="--seconds 3 --rounds 1 --aged 30")
else
    args=([protocol_bench]="--benchmark_repetitions=5 --benchmark_report_aggregates_only=true"
        [round_trip]="--warmup 500 --trips 5000 --blocks 100" [polling_rate]="--seconds 10"
        [traffic_view]="--seconds 10 --rounds 3"
        [traffic_filter]="--benchmark_repetitions=5 --benchmark_report_aggregates_only=true"
        [audit_log]="--seconds 5 --rounds 3 --lines 2000"
        [startup_memory]="--runs 10" [gateway_memory]="--runs 5 --seconds 3"
        [mqtt_latency]="--samples 1000 --warmup 100" [mqtt_polling_rate]="--seconds 10 --rounds 3"
        [gateway_modules]="--seconds 20" [gateway_history]="--seconds 60 --most 100 --rounds 3"
        [modbus_reads]="--warmup 500 --reads 10000"
        [modbus_write]="--warmup 200 --writes 3000 --blocks 60"
        [history_draw]="--frames 300" [history_show]="--runs 5" [history_write]="--seconds 60 --rounds 3")
fi

echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $(nproc) cores, Qt $(qtpaths6 --qt-version 2>/dev/null)," \
    "$QT_QPA_PLATFORM, $(date -u '+%Y-%m-%d %H:%M UTC')"
for name in "${names[@]}"; do
    out=$(mktemp)
    for ((run = 1; run <= ${RUNS:-1}; run++)); do
        printf '\n==== %s, run %d    (load %s)\n' "$name" "$run" "$(cut -d' ' -f1-3 /proc/loadavg)"
        # shellcheck disable=SC2086 # the arguments are words
        "$build/bench/"${programs[$name]:-$name} ${args[$name]} 2> >(grep -v 'propagateSizeHints\|raise()\|XDG_RUNTIME_DIR' >&2) |
            tee -a "$out"
    done
    # The lines that set the console against its floor, run after run.
    if ((${RUNS:-1} > 1)); then
        printf '\n==== %s, %d runs:\n' "$name" "$RUNS"
        grep -E '^  console (median|ticks|against)|^  console, .* against|^  gateway against|^  MQTT on against|^  write median|^ +[0-9]+ modules( +gateway against| +history against|:|, every input)|^    medians:' "$out" || true
    fi
    rm -f "$out"
done
