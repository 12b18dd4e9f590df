#pragma once

#include "PlotColumns.h"
#include "TimeAxis.h"

#include <QColor>

#include <vector>

class QPainter;
class QRect;

// How the History plot draws a channel's lane, one pixel column per entry of
// `columns`, column c at x = axis.left() + c. Where nothing is known the lane
// is shaded and nothing else is drawn there: a gap is a gap, not the last
// value carried across.
namespace lanes {

// The shade of a time nothing is known of, in every lane.
inline const QColor kUnknown{214, 214, 214};
// An output or input that is off: a thin line along the lane's foot.
inline const QColor kOff{120, 120, 120};
// A column in which an output or input was both on and off: its colour,
// lighter.
QColor mixedOf(const QColor &on);

// An output or input: a bar where it was on, a lighter one where it was both
// on and off within a column, a thin line where it was off.
void paintSwitch(QPainter &painter, const QRect &lane, const std::vector<PlotColumn> &columns, const TimeAxis &axis,
                 const QColor &on);

// The values a counter's line spans in its lane, bottom to top.
struct Scale
{
    double low = 0;
    double high = 0;
    bool any = false;
};

// The least and greatest known value among the columns.
Scale scaleOf(const std::vector<PlotColumn> &columns);

// A counter: a line through each column's values on the scale, with each
// column's least to greatest value drawn as an upright stroke where the
// column holds more than one point.
void paintCounter(QPainter &painter, const QRect &lane, const std::vector<PlotColumn> &columns, const TimeAxis &axis,
                  const Scale &scale, const QColor &line);

} // namespace lanes
