#include "PlotColumns.h"

#include <algorithm>

using history::Millis;
using history::Stretch;

namespace {

// On-time short of the known time by less than this share counts as on
// throughout: spreading a coarse stretch over columns rounds.
constexpr double kSameShare = 1e-9;

// The column a time falls in: the last one starting at or before it.
int columnOf(const TimeAxis &axis, Millis at)
{
    const Millis offset = at - axis.from();
    // columnStart(c) <= at  <=>  c < (offset + 1) * width / span.
    const Millis limit = (offset + 1) * axis.width();
    const Millis column = (limit + axis.span() - 1) / axis.span() - 1;
    return int(std::clamp<Millis>(column, 0, axis.width() - 1));
}

} // namespace

PlotColumn::State PlotColumn::state() const
{
    if (unknown())
        return State::Unknown;
    if (on <= known * kSameShare)
        return State::Off;
    if (on >= known * (1 - kSameShare))
        return State::On;
    return State::Mixed;
}

std::vector<PlotColumn> columnsOf(const std::vector<Stretch> &stretches, history::Level level, const TimeAxis &axis)
{
    std::vector<PlotColumn> columns(std::size_t(axis.width()));
    std::vector<bool> valued(columns.size(), false);
    // Stretches are in time order without overlaps: skip those that end
    // before the axis starts.
    auto stretch = std::partition_point(stretches.begin(), stretches.end(),
                                        [&axis](const Stretch &s) { return s.to <= axis.from(); });
    for (; stretch != stretches.end() && stretch->from < axis.to(); ++stretch) {
        if (stretch->unknown() || stretch->to <= stretch->from)
            continue;
        const double length = double(stretch->to - stretch->from);
        // At the finest level a stretch holds its value throughout; a coarse
        // one tells only how much of it was known and on.
        const bool changes = level == history::Level::Changes;
        const double knownShare = changes ? 1.0 : double(stretch->known) / length;
        const double onShare = changes ? (stretch->last != 0 ? 1.0 : 0.0) : double(stretch->on) / length;
        const Millis from = std::max(stretch->from, axis.from());
        const Millis to = std::min(stretch->to, axis.to());
        for (int c = columnOf(axis, from), last = columnOf(axis, to - 1); c <= last; ++c) {
            const Millis start = axis.columnStart(c);
            const Millis end = c + 1 < axis.width() ? axis.columnStart(c + 1) : axis.to();
            const double overlap = double(std::min(to, end) - std::max(from, start));
            if (overlap <= 0)
                continue;
            PlotColumn &column = columns[std::size_t(c)];
            column.known += overlap * knownShare;
            column.on += overlap * onShare;
            if (!valued[std::size_t(c)]) {
                column.min = stretch->min;
                column.max = stretch->max;
                valued[std::size_t(c)] = true;
            } else {
                column.min = std::min(column.min, stretch->min);
                column.max = std::max(column.max, stretch->max);
            }
            column.last = stretch->last;
        }
    }
    return columns;
}
