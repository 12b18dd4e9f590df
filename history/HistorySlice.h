#pragma once

#include "Channels.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace history {

// Times are milliseconds since the epoch, UTC.
using Millis = std::int64_t;

// The three groups' channels in one row of 36: outputs 0-11, inputs 12-23,
// counters 24-35.
inline constexpr int kChannelsPerGroup = protocol::kChannels;
inline constexpr int kChannelCount = 3 * kChannelsPerGroup;
inline constexpr int slot(protocol::Group group, int channel)
{
    return int(group) * kChannelsPerGroup + channel;
}

// How a counter is read back: the value the module sent, the total that
// carries on across the module's resets, or the rate of that total per
// minute.
enum class CounterView { Value, Total, RatePerMinute };

// How fine the rows read back are: every change, or a summary of each
// minute or hour.
enum class Level { Changes, Minutes, Hours };

// One stretch [from, to) of a channel's history as read back.
// - At Level::Changes a stretch holds one value throughout, or is unknown
//   (known == 0); min == max == last.
// - At a coarser level it sums a minute or an hour up: how much of it was
//   known, and of that, for an output or an input how long it was on; for
//   a counter the least, the greatest and the last value in the known time.
// An output's or input's value is 0 or 1.
struct Stretch
{
    Millis from = 0;
    Millis to = 0;
    Millis known = 0;
    Millis on = 0;
    double min = 0;
    double max = 0;
    double last = 0;

    bool unknown() const { return known == 0; }
    bool operator==(const Stretch &) const = default;
};

// A module's channels over a range, as the History window draws them and
// the export writes them: stretches in time order, without overlaps, the
// range's unknown parts included as unknown stretches.
struct HistorySlice
{
    QString module;
    Millis from = 0;
    Millis to = 0;
    Level level = Level::Changes;
    std::array<std::vector<Stretch>, kChannelCount> channels{};
};

} // namespace history
