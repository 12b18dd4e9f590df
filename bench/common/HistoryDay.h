#pragma once

#include "HistorySlice.h"

#include <QString>

#include <utility>
#include <vector>

namespace bench {

// A module's day of history at its busiest: every one of its 36 channels
// changing each second (outputs and inputs on and off by turns, each a
// second out of step with the one before; counter n counting n + 1 a
// second, its value wrapping at 100,000 as a module's does on a reset while
// its total goes on), some 3.1 million changes, written through the store as
// the programs write it. Nothing is known in the gaps, [from, to) each, as
// when no module was there. The clock the store is given follows the day.
struct HistoryDay
{
    QString module = QStringLiteral("bench");
    // Midnight UTC of 2027-01-03.
    history::Millis start = 1'798'934'400'000;
    history::Millis length = 24 * 3'600'000;
    std::vector<std::pair<history::Millis, history::Millis>> gaps;
};

// Writes the day into the file (made when missing); empty, or why not.
QString writeHistoryDay(const QString &file, const HistoryDay &day);

} // namespace bench
