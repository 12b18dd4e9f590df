#pragma once

#include "ModeResponder.h"

#include <cstdint>
#include <functional>

class ConsoleDriver;

namespace bench {

struct PollingResult
{
    double seconds = 0;
    std::uint64_t ticksDone = 0, ticksDue = 0;
    double cpuPercent = 0;            // of the console's thread, of one core
    double commandsPerSecond = 0;     // cut from the stream by the module
    double gapP99Ms = 0, gapMaxMs = 0; // between polling ticks
    bool everyReplyShown = false;     // every reply the module sent changed the window
    int errorBoxes = 0;
    bool ok = false;

    double ticksPercent() const { return ticksDue ? 100.0 * double(ticksDone) / double(ticksDue) : 0; }
};

// What a benchmark does to the console once the module is connected and
// before polling starts (open a window), and as the measurement ends.
using ConsoleHook = std::function<void(ConsoleDriver &)>;

// The console's window, its three Polling boxes checked at the interval,
// against the module on a thread of its own, for `seconds`. Replies shown are
// counted on the window itself: in both changing modes every reply toggles
// Output0 or Input0 or changes Counter0.
PollingResult runPolling(int intervalMs, ReplyMode mode, int seconds, const ConsoleHook &before = {},
                         const ConsoleHook &after = {});

// The floor for fast polling: a bare QTimer at the interval with an empty slot.
PollingResult runTimerFloor(int intervalMs, int seconds);

} // namespace bench
