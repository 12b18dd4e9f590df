#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roundtrip {

// How the next round trip follows a reply (--pace).
enum class Pace {
    // As soon as the event loop has done what the reply set off (the repaint
    // of what it changed), as when an operator clicks on a settled window:
    // the next command is a low-priority posted event, behind every event
    // already queued.
    Settled,
    // Right after the reply, from a queued call: the next round trip shares
    // the loop with the previous reply's repaint.
    Queued,
    // A pause of --gap-ms milliseconds after each reply on every path (the
    // blocking sockets sleep, the Qt paths use a precise timer).
    Gap,
};

// Where the threads run (--cpus): left to the scheduler; the console and the
// module both on CPU 0; the console on CPU 0 and the module on CPU 1.
// Placement decides whether a reply wakes a sleeping CPU, which on a virtual
// machine costs as much as the rest of the trip.
enum class Cpus { Any, Same, Split };

struct Options
{
    int warmup = 500;
    int trips = 5000;
    int blocks = 5;
    Pace pace = Pace::Settled;
    int gapMs = 1;
    Cpus cpus = Cpus::Any;
    std::vector<std::string> paths; // keys, see kPathKeys

    bool wants(std::string_view key) const;
    // The pause after each reply, 0 unless the pace is Gap.
    int pauseMs() const { return pace == Pace::Gap ? gapMs : 0; }
};

// Every path, in the order they run and are shown.
inline constexpr const char *kPathKeys[] = {"sockets", "qt", "qtedit", "link", "norepaint", "window"};

inline constexpr const char *kUsage =
    "usage: round_trip [--warmup N] [--trips N] [--blocks N] [--pace settled|queued|gap] [--gap-ms N]\n"
    "                  [--cpus any|same|split] [--paths sockets,qt,qtedit,link,norepaint,window]\n";

// The options, or nothing (and what is wrong on standard error) for a value
// the benchmark does not know.
std::optional<Options> readOptions(int argc, char **argv);

} // namespace roundtrip
