#pragma once

#include "HistorySchema.h"
#include "HistorySlice.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

// What the writer knows of each channel as it writes, and the minute and
// hour summaries (buckets) it keeps of it: a channel's time is accounted for
// in its buckets as the channel's clock (`pos`) moves on, by changes and by
// the store's ticks. A bucket that the channel's time leaves behind is handed
// to the writer to be written, once; the one still open is kept in memory
// only, and a reader makes it from the finer rows (BucketRebuild.h). Plain
// values and arithmetic: no SQL here.
namespace history {

inline constexpr Millis kNever = std::numeric_limits<Millis>::min();
inline constexpr int kLevelCount = int(std::size(schema::kLevels));

// One minute or hour of a channel, as far as it went.
struct Bucket
{
    Millis start = kNever;
    Millis known = 0;
    Millis on = 0;
    qint64 changes = 0;
    bool hasValue = false;
    double vmin = 0, vmax = 0, vlast = 0, tmin = 0, tmax = 0, tlast = 0;

    void take(double value, double total)
    {
        if (!hasValue) {
            vmin = vmax = value;
            tmin = tmax = total;
            hasValue = true;
        }
        vmin = std::min(vmin, value);
        vmax = std::max(vmax, value);
        tmin = std::min(tmin, total);
        tmax = std::max(tmax, total);
        vlast = value;
        tlast = total;
    }
};

// Adds `later`, a later stretch of the same channel (a minute of an hour),
// to `into`.
inline void merge(Bucket &into, const Bucket &later)
{
    into.known += later.known;
    into.on += later.on;
    into.changes += later.changes;
    if (later.hasValue) {
        if (!into.hasValue) {
            into.vmin = later.vmin, into.vmax = later.vmax, into.tmin = later.tmin, into.tmax = later.tmax;
            into.hasValue = true;
        }
        into.vmin = std::min(into.vmin, later.vmin);
        into.vmax = std::max(into.vmax, later.vmax);
        into.tmin = std::min(into.tmin, later.tmin);
        into.tmax = std::max(into.tmax, later.tmax);
        into.vlast = later.vlast;
        into.tlast = later.tlast;
    }
}

// A bucket made again from a channel's rows of changes, as the writer made
// it: the channel's value when the bucket starts (nullopt: unknown), then
// each row in it in time order, then the time up to which the channel's
// last value was known.
class BucketFromChanges
{
public:
    using Value = std::optional<std::pair<double, double>>;

    BucketFromChanges(Millis start, Millis width, Value before)
        : m_bucket{.start = start}, m_end(start + width), m_pos(start)
    {
        hold(before);
    }

    void row(Millis at, Value value)
    {
        at = std::clamp(at, m_pos, m_end);
        account(at);
        ++m_bucket.changes;
        hold(value);
    }

    Bucket end(Millis knownTo)
    {
        account(std::clamp(knownTo, m_pos, m_end));
        return m_bucket;
    }

private:
    void hold(Value value)
    {
        m_known = value.has_value();
        m_on = m_known && value->first != 0;
        if (value)
            m_bucket.take(value->first, value->second);
    }

    void account(Millis to)
    {
        if (m_known && to > m_pos) {
            m_bucket.known += to - m_pos;
            if (m_on)
                m_bucket.on += to - m_pos;
        }
        m_pos = std::max(m_pos, to);
    }

    Bucket m_bucket;
    Millis m_end;
    Millis m_pos;
    bool m_known = false;
    bool m_on = false;
};

// A channel as the writer knows it: its value now, or that it is unknown, and
// its open buckets, one per level.
struct WriterChannel
{
    bool known = false;
    double value = 0;
    double total = 0;
    // Everything before this is accounted for in the buckets.
    Millis pos = kNever;
    // The time of the channel's last row: each row's is later, so that
    // changes heard within one millisecond all stay, in order.
    Millis lastRow = kNever;
    // A row of it is in a batch not committed yet: lost when that fails.
    bool unsaved = false;
    std::array<Bucket, kLevelCount> buckets{};
};

// Moves the channel's time on to `to` (never back), its value (or its being
// unknown) held throughout; `closed(level, bucket)` is called for each
// bucket left behind that holds some known time, to be written.
template <typename Closed>
void advance(WriterChannel &channel, Millis to, Closed &&closed)
{
    if (channel.pos == kNever)
        channel.pos = to;
    to = std::max(to, channel.pos);
    for (int level = 0; level < kLevelCount; ++level) {
        const Millis width = schema::kLevels[level].width;
        Bucket &bucket = channel.buckets[std::size_t(level)];
        Millis pos = channel.pos;
        if (bucket.start == kNever)
            bucket = Bucket{.start = schema::bucketStart(pos, width)};
        while (to >= bucket.start + width) {
            const Millis end = bucket.start + width;
            if (channel.known) {
                bucket.known += end - pos;
                if (channel.value != 0)
                    bucket.on += end - pos;
            }
            if (bucket.known > 0)
                closed(level, std::as_const(bucket));
            pos = end;
            // An unknown channel skips the buckets it was unknown for.
            bucket = Bucket{.start = channel.known ? end : schema::bucketStart(to, width)};
            if (channel.known)
                bucket.take(channel.value, channel.total);
        }
        if (channel.known && to > pos) {
            bucket.known += to - pos;
            if (channel.value != 0)
                bucket.on += to - pos;
        }
    }
    channel.pos = to;
}

// The channel, its time moved on to its change, takes the change: its value
// (and total) from now on, or unknown (nullopt); each of its open buckets
// counts one change more.
inline void change(WriterChannel &channel, std::optional<std::pair<double, double>> value)
{
    channel.known = value.has_value();
    if (value) {
        channel.value = value->first;
        channel.total = value->second;
    }
    for (Bucket &bucket : channel.buckets) {
        ++bucket.changes;
        if (value)
            bucket.take(value->first, value->second);
    }
}

} // namespace history
