#pragma once

#include "ConsoleDriver.h"

#include <cstdint>
#include <functional>

namespace bench {

// One polling run: the console window offscreen, the three Polling boxes
// checked, against bench_module in a process of its own that answers at once.
struct PollingPhase
{
    const char *name;
    int intervalMs;
    const char *moduleMode; // "changing", "single" or "steady"
    const char *describe;
};

struct PollingResult
{
    double seconds = 0;
    std::uint64_t ticksDone = 0;
    std::uint64_t ticksDue = 0;
    double cpuPercent = 0;
    std::uint64_t decodedOutputs = 0, decodedInputs = 0, decodedCounters = 0;
    std::uint64_t sentOutputs = 0, sentInputs = 0, sentCounters = 0;
    std::uint64_t commandsReceived = 0, commandsSent = 0;
    // Time between ticks during the measurement, in milliseconds.
    double gapMedian = 0, gapP99 = 0, gapMax = 0;
    std::uint64_t lateTicks = 0; // ticks that came a whole interval or more late
    int errors = 0;
    bool ok = false;

    // Commands the module cut from the stream, per second measured.
    double commandsPerSecond() const { return seconds > 0 ? double(commandsReceived) / seconds : 0; }
};

// What a benchmark does to the console around the measurement: once the
// module is connected and before polling starts (open a window), and as the
// measurement ends, before polling stops (read what a window shows).
struct PollingHooks
{
    std::function<void(ConsoleDriver &)> beforePolling;
    std::function<void(ConsoleDriver &)> afterMeasuring;
};

// Runs one phase for `seconds`. Replies decoded are counted on the window
// itself: every reply of a changing module toggles Output0/Input0 or changes
// Counter0.
PollingResult runPollingPhase(const PollingPhase &phase, int seconds, const PollingHooks &hooks = {});

// The floor for fast polling: a bare QTimer of the console's kind with an
// empty slot, in the same event loop, for as long.
PollingResult runTimerFloor(int intervalMs, int seconds);

// part of whole in percent, 0 for an empty whole.
double share(std::uint64_t part, std::uint64_t whole);

} // namespace bench
