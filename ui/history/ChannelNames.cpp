/*
 * Turns slots, counter views and values into the History window's wording. Slots run through the
 * groups in turn, so division gives the group and the remainder the channel: with 12 channels per
 * group, slot 15 is channel 3 of the second group.
 */
#include "ChannelNames.h"

#include <cmath>

namespace channelNames {

protocol::Group groupOf(int slot)
{
    return protocol::kGroups[std::size_t(slot / history::kChannelsPerGroup)];
}

QString of(int slot)
{
    const int channel = slot % history::kChannelsPerGroup;
    switch (groupOf(slot)) {
    case protocol::Group::Output:
        return QStringLiteral("Output%1").arg(channel);
    case protocol::Group::Input:
        return QStringLiteral("Input%1").arg(channel);
    case protocol::Group::Counter:
        break;
    }
    return QStringLiteral("Counter%1").arg(channel);
}

QString of(history::CounterView view)
{
    switch (view) {
    case history::CounterView::Value:
        return QStringLiteral("value");
    case history::CounterView::Total:
        return QStringLiteral("total");
    case history::CounterView::RatePerMinute:
        break;
    }
    return QStringLiteral("per minute");
}

QString valueText(double value, history::CounterView view)
{
    // A value of 12 gives "12" and 12.5 gives "12.50", but a rate of 12 gives "12.00".
    if (view == history::CounterView::RatePerMinute || value != std::floor(value))
        return QString::number(value, 'f', 2);
    return QString::number(value, 'f', 0);
}

} // namespace channelNames
