#pragma once

#include "HistorySlice.h"

#include <QString>

#include <vector>

// The History window's one time axis: the span [from, to) laid over `width`
// pixel columns starting at x = left. A value: zooming and panning make a
// new one. Times are those of the history (milliseconds since the epoch);
// the ticks are placed and worded in local time.
class TimeAxis
{
public:
    using Millis = history::Millis;

    // The least span shown: a second over any width.
    static constexpr Millis kLeastSpan = 1000;

    struct Tick
    {
        Millis at = 0;
        QString label;
    };

    TimeAxis() = default;
    // A span shorter than kLeastSpan is widened about its middle.
    TimeAxis(Millis from, Millis to, int left, int width);

    Millis from() const { return m_from; }
    Millis to() const { return m_to; }
    Millis span() const { return m_to - m_from; }
    int left() const { return m_left; }
    int width() const { return m_width; }
    int right() const { return m_left + m_width; }

    // Where a time falls, in pixels from the widget's left, not clamped.
    double x(Millis at) const;
    // The time at a pixel position, not clamped.
    Millis at(double x) const;
    // The time pixel column `column` (0 .. width-1) starts at.
    Millis columnStart(int column) const;

    // The span scaled by `factor` (below 1 zooms in) about `anchor`, which
    // stays where it was on screen.
    TimeAxis zoomed(Millis anchor, double factor) const;
    // The span moved as a drag of `dx` pixels moves it: right shows earlier.
    TimeAxis panned(double dx) const;
    // The same span over other pixels.
    TimeAxis laidOver(int left, int width) const;

    // Ticks a round step apart, at least `spacing` pixels from each other,
    // worded to that step: seconds, minutes, hours or days; a date where
    // the day changes.
    std::vector<Tick> ticks(int spacing) const;

private:
    Millis m_from = 0;
    Millis m_to = kLeastSpan;
    int m_left = 0;
    int m_width = 1;
};
