#!/usr/bin/env bash
# Builds the whole console (tests included) with g++ and AddressSanitizer +
# UndefinedBehaviorSanitizer in build-asan/, then runs every test there. Any
# sanitizer report, leaks included, fails the run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-asan"
sanitizers="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"

# The same settings for the build, whose test discovery runs the test
# programs, as for the test run. The whole run is leak-clean with Qt as it
# is; should a Qt or system library ever report a leak of its own, it goes in
# scripts/lsan.supp, one narrow entry each, never one of ours.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
if [ -f "$root/scripts/lsan.supp" ]; then
    export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp
fi

started=$SECONDS
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="-O1 $sanitizers" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
    -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" \
    -DCMAKE_MODULE_LINKER_FLAGS="$sanitizers"
cmake --build "$build" -j2
built=$SECONDS
echo "sanitize: build took $((built - started)) s"

status=0
ctest --test-dir "$build" --output-on-failure --timeout 300 -j"$(nproc)" || status=$?
echo "sanitize: tests took $((SECONDS - built)) s"
exit "$status"
