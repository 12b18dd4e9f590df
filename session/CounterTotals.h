#pragma once

#include "ModuleState.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

// Each counter's total: what the module counted on it, all told, across its
// resets and across runs of the program, and its rate per minute. Standard
// C++: every face reads it off the session.
//
// The module sends a counter as text; a text that is an unsigned decimal
// number (std::from_chars, the whole text, no sign, no blank, at most 2^64 - 1)
// is a value read, any other text changes nothing. The first value ever read
// starts the total at that value: a counter that shows 1200 when the program
// first hears of it counted 1200 since it was last cleared, and that is the
// best the program knows of what it counted. After that each value read adds
// to the total what the counter counted since the value before:
//
//   - a value as high or higher: the difference;
//   - a lower value: the counter started again from 0 (it was cleared from
//     the window or a face, the module restarted, or it came back at 0 after
//     it left): the value itself.
//
// The rule is the same for the first value after the module came back and
// after a restart of the program: the last value read before is kept with
// the total. A counter that runs past its top and starts again from 0 is
// counted as a reset: what it counted between the last value read and its
// top is lost, at most what it counts between two reads. The total stops at
// 2^64 - 1 rather than start again.
//
// The rate per minute is taken over about the last minute of readings: the
// increase of the total from the newest reading made at least kRateWindow
// before the latest one (or, until readings span that long, from the first)
// to the latest, divided by the time between them. There is none until the
// readings span kShortestRateSpan. Every value read is a reading, changed or
// not; readings start afresh when the module leaves (a gap: no rate is
// carried across it) and with each run.
class CounterTotals
{
public:
    static constexpr int kChannels = ModuleState::kChannels;
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds kRateWindow{60};
    static constexpr std::chrono::seconds kShortestRateSpan{1};
    // Readings closer than this to the one kept before are not kept (the
    // latest always counts): at most some kRateWindow / kReadingSpacing
    // readings a counter, however fast the module is polled.
    static constexpr std::chrono::milliseconds kReadingSpacing{1000};

    // What outlives a run for a counter: its total and the last value read.
    struct Kept
    {
        std::uint64_t total = 0;
        std::uint64_t last = 0;
        bool operator==(const Kept &) const = default;
    };
    using KeptCounters = std::array<std::optional<Kept>, kChannels>;

    // The value of a counter's text, when it is a number.
    static std::optional<std::uint64_t> valueOf(std::string_view text);

    // A value the module sent for the counter at `at`. True when the total
    // changed (or became known). A channel outside 0 to 11 throws
    // std::out_of_range.
    bool read(int channel, std::string_view text, Clock::time_point at);
    // Every counter the state names. True when a total changed.
    bool read(const ModuleState &named, Clock::time_point at);

    // Nothing is read of the module for a while: it left, or another is
    // served. The totals and last values stay; the rates start afresh.
    void gap();

    std::optional<std::uint64_t> total(int channel) const;
    // The last value read, in this run or kept from before.
    std::optional<std::uint64_t> lastValue(int channel) const;
    std::optional<double> ratePerMinute(int channel) const;

    // What to keep for the next run.
    KeptCounters kept() const;
    // What an earlier run kept: the totals go on from it. Values read in this
    // run before it came count after it, as if read after it; taken again
    // (another keeper), it replaces what was taken before.
    void restore(const KeptCounters &kept);

private:
    struct Reading
    {
        Clock::time_point at;
        std::uint64_t total = 0;
    };

    struct Channel
    {
        // Kept from an earlier run.
        std::optional<Kept> before;
        // The first value read in this run; nothing else below counts without it.
        std::optional<std::uint64_t> first;
        // Counted since the first value of this run.
        std::uint64_t increase = 0;
        std::uint64_t last = 0;
        // For the rate: the readings kept, oldest first, and the latest.
        std::deque<Reading> readings;
        std::optional<Reading> latest;
    };

    Channel &channel(int n);
    const Channel &channel(int n) const;
    static std::optional<std::uint64_t> totalOf(const Channel &channel);

    std::array<Channel, kChannels> m_channels;
};
