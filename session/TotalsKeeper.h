#pragma once

#include "CounterTotals.h"

#include <QString>

#include <chrono>

// Where a session's counter totals outlive the run: a state file of their
// own (TotalsFile), or the module's history when one is kept. The session
// loads what was kept when it is given the keeper, and saves the totals at
// most about once a second while they change, and once more at the end.
// Everything is called on the session's thread; none of it may wait on the
// disk beyond a small read at load() (a keeper writes on a thread of its own,
// or in batches it hands to one).
class TotalsKeeper
{
public:
    virtual ~TotalsKeeper() = default;

    // What the module's earlier runs kept; nothing for a counter never kept.
    // Empty when read (nothing kept at all included), else why not: the
    // session then keeps its totals nowhere.
    virtual QString load(CounterTotals::KeptCounters &kept) = 0;
    // The totals as they stand now, to be kept in place of those before.
    virtual void save(const CounterTotals::KeptCounters &kept) = 0;
    // The end: what save() was given is kept, or given up on at the
    // deadline. Nothing is saved after it.
    virtual void finish(std::chrono::steady_clock::time_point deadline) = 0;
};
