#pragma once

#include "HistorySlice.h"

#include <QString>

#include <array>

// How the History window names a channel and a counter's view, in its lanes,
// its readout and its choices: as the console's rows name them.
namespace channelNames {

inline constexpr std::array<history::CounterView, 3> kCounterViews = {
    history::CounterView::Value, history::CounterView::Total, history::CounterView::RatePerMinute};

// "Output0", "Input11", "Counter3": slot as history::slot gives it.
QString of(int slot);
// The group a slot belongs to.
protocol::Group groupOf(int slot);
// "value", "total", "per minute".
QString of(history::CounterView view);
// A value as the readout and the scales show it: a whole number as it is, a
// rate with two decimals.
QString valueText(double value, history::CounterView view);

} // namespace channelNames
