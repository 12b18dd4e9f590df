#include "LanePainter.h"

#include <QLine>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace lanes {

namespace {

// Calls draw(first, count, state) for each run of neighbouring columns in
// the same state: a lane that changes seldom is a few rectangles, however
// many columns it spans.
template<typename Draw>
void forEachRun(const std::vector<PlotColumn> &columns, Draw draw)
{
    std::size_t first = 0;
    while (first < columns.size()) {
        const PlotColumn::State state = columns[first].state();
        std::size_t end = first + 1;
        while (end < columns.size() && columns[end].state() == state)
            ++end;
        draw(int(first), int(end - first), state);
        first = end;
    }
}

void shadeUnknown(QPainter &painter, const QRect &lane, const std::vector<PlotColumn> &columns, const TimeAxis &axis)
{
    std::size_t first = 0;
    while (first < columns.size()) {
        std::size_t end = first;
        while (end < columns.size() && columns[end].unknown())
            ++end;
        if (end > first)
            painter.fillRect(axis.left() + int(first), lane.top(), int(end - first), lane.height(), kUnknown);
        first = end + 1;
    }
}

} // namespace

QColor mixedOf(const QColor &on)
{
    const QColor lighter = QColor::fromHsv(on.hsvHue(), on.hsvSaturation() * 2 / 5, std::min(255, on.value() + 60));
    return QColor(lighter.red(), lighter.green(), lighter.blue());
}

void paintSwitch(QPainter &painter, const QRect &lane, const std::vector<PlotColumn> &columns, const TimeAxis &axis,
                 const QColor &on)
{
    const QColor mixed = mixedOf(on);
    // A bar leaves a pixel free above and below, so neighbouring lanes stay apart.
    const int barTop = lane.top() + 1;
    const int barHeight = std::max(lane.height() - 2, 1);
    forEachRun(columns, [&](int first, int count, PlotColumn::State state) {
        const int x = axis.left() + first;
        switch (state) {
        case PlotColumn::State::Unknown:
            painter.fillRect(x, lane.top(), count, lane.height(), kUnknown);
            break;
        case PlotColumn::State::Off:
            painter.fillRect(x, lane.bottom() - 1, count, 2, kOff);
            break;
        case PlotColumn::State::On:
            painter.fillRect(x, barTop, count, barHeight, on);
            break;
        case PlotColumn::State::Mixed:
            painter.fillRect(x, barTop, count, barHeight, mixed);
            break;
        }
    });
}

Scale scaleOf(const std::vector<PlotColumn> &columns)
{
    Scale scale;
    for (const PlotColumn &column : columns) {
        if (column.unknown())
            continue;
        if (!scale.any) {
            scale = {column.min, column.max, true};
        } else {
            scale.low = std::min(scale.low, column.min);
            scale.high = std::max(scale.high, column.max);
        }
    }
    return scale;
}

void paintCounter(QPainter &painter, const QRect &lane, const std::vector<PlotColumn> &columns, const TimeAxis &axis,
                  const Scale &scale, const QColor &line)
{
    shadeUnknown(painter, lane, columns, axis);
    if (!scale.any)
        return;
    // Two pixels free at the top and the foot, so the line never touches the
    // lanes beside.
    const double top = lane.top() + 2;
    const double height = std::max(lane.height() - 5, 1);
    const double range = scale.high - scale.low;
    const auto yOf = [&](double value) {
        if (range <= 0)
            return int(std::lround(top + height / 2));
        return int(std::lround(top + height - (value - scale.low) / range * height));
    };

    // A flat stretch is one level line, not a point per column; where a
    // column's values differ, or the line moves from one column to the next,
    // an upright stroke joins them.
    std::vector<QLine> strokes;
    bool joined = false; // the column before was known
    int previousY = 0;
    int levelStart = -1; // first column of the level line being built
    int levelY = 0;
    const auto endLevel = [&](int end) {
        if (levelStart >= 0)
            strokes.emplace_back(axis.left() + levelStart, levelY, axis.left() + end - 1, levelY);
        levelStart = -1;
    };
    for (int c = 0; c < int(columns.size()); ++c) {
        const PlotColumn &column = columns[std::size_t(c)];
        if (column.unknown()) {
            endLevel(c);
            joined = false;
            continue;
        }
        int upper = yOf(column.max);
        int lower = yOf(column.min);
        if (joined) {
            upper = std::min(upper, previousY);
            lower = std::max(lower, previousY);
        }
        if (upper == lower) {
            if (levelStart < 0 || levelY != upper) {
                endLevel(c);
                levelStart = c;
                levelY = upper;
            }
        } else {
            endLevel(c);
            strokes.emplace_back(axis.left() + c, upper, axis.left() + c, lower);
        }
        previousY = yOf(column.last);
        joined = true;
    }
    endLevel(int(columns.size()));

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(line, 0));
    painter.drawLines(strokes.data(), int(strokes.size()));
    painter.restore();
}

} // namespace lanes
