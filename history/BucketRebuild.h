#pragma once

#include "HistorySummaries.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <array>

// The writer writes a channel's minute or hour once, when it closes, so that
// no summary row holds the bucket still open at `seen`, the time up to which
// the writer knew the module; past `seen` nothing is known. That bucket is
// made again from the file's finer rows, here: a minute from its changes, an
// hour from its minutes before `seen`'s and that minute made again. The
// reader shows the open buckets so; the writer takes them over when a run
// that ended left them open. On the thread that owns the connection.
namespace history {

class BucketRebuild
{
public:
    explicit BucketRebuild(const QSqlDatabase &db);

    // The bucket of the level (an index of schema::kLevels) that holds
    // `seen`, of the module's channel; known up to `seen`.
    Bucket open(qint64 module, int slot, int level, Millis seen);

private:
    Bucket minute(qint64 module, int slot, Millis start, Millis seen);

    QSqlQuery m_before, m_changes;
    std::array<QSqlQuery, kLevelCount> m_buckets;
};

} // namespace history
