#pragma once

#include "HistorySlice.h"
#include "TimeAxis.h"

#include <vector>

// What one pixel column of a channel's lane sums up: however many stretches
// fall into it, the plot draws one column. Times are in milliseconds.
struct PlotColumn
{
    // How much of the column's time was known, and of that, how long an
    // output or input was on.
    double known = 0;
    double on = 0;
    // A counter's least, greatest and last value in the column's known time.
    double min = 0;
    double max = 0;
    double last = 0;

    enum class State { Unknown, Off, On, Mixed };
    // An output's or input's state through the column: on or off throughout
    // its known time, both (mixed), or nothing known.
    State state() const;
    bool unknown() const { return known <= 0; }
};

// Sums a channel's stretches up over the axis's pixel columns. A stretch at
// a coarse level is spread evenly over the time it covers. Stretches outside
// the axis's span are left out; columns nothing was read for stay unknown.
std::vector<PlotColumn> columnsOf(const std::vector<history::Stretch> &stretches, history::Level level,
                                  const TimeAxis &axis);
