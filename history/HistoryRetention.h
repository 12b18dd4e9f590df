#pragma once

#include "HistoryStore.h"
#include "HistorySummaries.h"

#include <vector>

// Keeping a history file within its limits: rows older than the days kept go
// once an hour (at an hour's start), and past kSizeHigh of the size kept the
// oldest rows go, a share of the time kept at a time, until the file is under
// kSizeLow; each channel's value at the cut stays, as a row at the cut, so
// that what is kept starts known, and a minute or hour that holds the cut
// keeps its summary. The pages freed go back to the system
// (incremental vacuum). The writer asks after each commit whether a trim is
// due, and runs it in a batch of its own.
namespace history {

class HistoryBatch;

class HistoryRetention
{
public:
    explicit HistoryRetention(HistoryLimits limits) : m_limits(limits) {}

    // A row at `at` is in the file.
    void noteRow(Millis at)
    {
        if (m_oldest == kNever || at < m_oldest)
            m_oldest = at;
    }

    struct Due
    {
        bool days = false;
        bool size = false;
        explicit operator bool() const { return days || size; }
    };
    // What is due at `now`, measuring the file as the batch's connection sees
    // it. When nothing is, the days' cut up to `now` is taken as made.
    Due due(HistoryBatch &batch, Millis now);
    // Removes what `due` says, in the batch begun for it, and frees the
    // pages. `held`: the ids of the modules the writer holds, whose rows in
    // `modules` stay even when none of their changes does.
    void trim(HistoryBatch &batch, Millis now, Due due, const std::vector<qint64> &held);

private:
    // Removes what lies before `cutoff` in every channel of every module,
    // each channel's value at `cutoff` kept. False on failure.
    bool removeBefore(HistoryBatch &batch, Millis cutoff, const std::vector<qint64> &held);
    Millis daysCutoff(Millis now) const;

    HistoryLimits m_limits;
    // The oldest time a row may hold, kNever when not known.
    Millis m_oldest = kNever;
    Millis m_lastDaysCutoff = kNever;
};

} // namespace history
