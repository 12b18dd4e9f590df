#!/usr/bin/env bash
# Builds the protocol fuzz targets (fuzz/, clang++ with libFuzzer, ASan and
# UBSan) in build-fuzz/ and runs each over a copy of its seed corpus for the
# given number of seconds (default 20). Fails on any crash, sanitizer report,
# slow input or memory blow-up.
#
#   scripts/fuzz.sh        about a minute in all
#   scripts/fuzz.sh 600    ten minutes a target
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-20}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [seconds-per-target]" >&2
    exit 2
fi

# clang with its sanitizer and fuzzer runtimes, for this script alone.
"$root/scripts/install-missing.sh" g++ cmake ninja-build clang libclang-rt-14-dev

build="$root/build-fuzz"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" -j2

# Reports abort the run; leaks count as failures too.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

status=0
for target in fuzz_decode fuzz_hexstrtoint fuzz_strtoint fuzz_mbap; do
    # The seed corpus stays as committed: new inputs go to a scratch copy.
    work="$build/run/$target"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp -R "$root/fuzz/corpus/$target/." "$work/corpus/"

    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
             -print_final_stats=1 -artifact_prefix="$work/artifacts/")
    if [ "$target" = fuzz_decode ]; then
        options+=(-dict="$root/fuzz/decode.dict")
    fi

    echo "== $target: ${seconds}s"
    log="$work/fuzz.log"
    if "$build/$target" "${options[@]}" "$work/corpus" >"$log" 2>&1 \
        && ! grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|==ERROR: libFuzzer' "$log"; then
        grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$log" || true
        echo "   corpus: $(find "$work/corpus" -type f | wc -l) inputs"
    else
        status=1
        tail -n 60 "$log"
        echo "FAILED: $target; log $log, reproducer(s):"
        ls "$work/artifacts/" | sed "s|^|   $work/artifacts/|"
        echo "   rerun one with: $build/$target <reproducer>"
    fi
done

exit "$status"
