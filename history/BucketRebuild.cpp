/*
 * Makes the summary bucket still open at a given time again from rows in the history file. open()
 * works down the levels: it sums the closed buckets of the next finer level, then calls itself for
 * the finer one still open, until level 0, where minute() replays the changes. The statements are
 * prepared once and reused, so each use binds all its values anew and ends with finish().
 */
#include "BucketRebuild.h"

#include <QVariant>

namespace history {

namespace {

using schema::kLevels;

// Reads two neighbouring columns, value and total, from `first` on. A null value means the channel
// was unknown, whatever the total holds.
BucketFromChanges::Value valueOf(const QSqlQuery &query, int first)
{
    if (query.value(first).isNull())
        return std::nullopt;
    return std::pair{query.value(first).toDouble(), query.value(first + 1).toDouble()};
}

// Values are bound by position, so their order must be that of the question marks in the
// statement.
void bindAll(QSqlQuery &query, std::initializer_list<qint64> values)
{
    for (const qint64 value : values)
        query.addBindValue(value);
}

} // namespace

BucketRebuild::BucketRebuild(const QSqlDatabase &db) : m_before(db), m_changes(db)
{
    // The newest change before a minute gives the value the minute starts with. The comparison is
    // strict: a change exactly at the start belongs to the minute and is found by m_changes.
    m_before.prepare(QStringLiteral("SELECT value, total FROM changes WHERE module = ? AND slot = ? AND at < ?"
                                    " ORDER BY at DESC LIMIT 1"));
    m_changes.setForwardOnly(true);
    m_changes.prepare(QStringLiteral("SELECT at, value, total FROM changes WHERE module = ? AND slot = ?"
                                     " AND at >= ? AND at < ? ORDER BY at"));
    for (int level = 0; level < kLevelCount; ++level) {
        QSqlQuery &buckets = m_buckets[std::size_t(level)];
        buckets = QSqlQuery(db);
        buckets.setForwardOnly(true);
        buckets.prepare(QStringLiteral("SELECT known, on_ms, changes, vmin, vmax, vlast, tmin, tmax, tlast FROM %1"
                                       " WHERE module = ? AND slot = ? AND start >= ? AND start < ? ORDER BY start")
                            .arg(QLatin1String(kLevels[level].table)));
    }
}

Bucket BucketRebuild::open(qint64 module, int slot, int level, Millis seen)
{
    const Millis start = schema::bucketStart(seen, kLevels[level].width);
    if (level == 0)
        return minute(module, slot, start, seen);
    // The finer buckets before the one open at `seen` closed and were
    // written: this one sums them and that one.
    const int finer = level - 1;
    // For an hour with `seen` at 10:25:30, start is 10:00 and finerOpen 10:25: the rows of 10:00
    // to 10:24 are read, and minute 10:25 is made again below.
    const Millis finerOpen = schema::bucketStart(seen, kLevels[finer].width);
    Bucket bucket{.start = start};
    QSqlQuery &rows = m_buckets[std::size_t(finer)];
    bindAll(rows, {module, slot, start, finerOpen});
    if (rows.exec()) {
        while (rows.next()) {
            Bucket row{.known = rows.value(0).toLongLong(),
                       .on = rows.value(1).toLongLong(),
                       .changes = rows.value(2).toLongLong(),
                       .hasValue = !rows.value(3).isNull()};
            // Without a value these columns are null and would read as 0, a false minimum or
            // maximum, so the fields are left alone.
            if (row.hasValue) {
                row.vmin = rows.value(3).toDouble();
                row.vmax = rows.value(4).toDouble();
                row.vlast = rows.value(5).toDouble();
                row.tmin = rows.value(6).toDouble();
                row.tmax = rows.value(7).toDouble();
                row.tlast = rows.value(8).toDouble();
            }
            merge(bucket, row);
        }
    }
    rows.finish();
    // The open bucket is the latest and goes in last, so that the merging keeps to the order of
    // time. The call uses the statements of finer levels, not the one just finished.
    merge(bucket, open(module, slot, finer, seen));
    return bucket;
}

Bucket BucketRebuild::minute(qint64 module, int slot, Millis start, Millis seen)
{
    bindAll(m_before, {module, slot, start});
    // No earlier change, or a query that fails, leaves the minute starting as unknown.
    const BucketFromChanges::Value before =
        m_before.exec() && m_before.next() ? valueOf(m_before, 0) : std::nullopt;
    m_before.finish();
    const Millis width = kLevels[0].width;
    BucketFromChanges bucket(start, width, before);
    bindAll(m_changes, {module, slot, start, start + width});
    if (m_changes.exec()) {
        while (m_changes.next())
            bucket.row(m_changes.value(0).toLongLong(), valueOf(m_changes, 1));
    }
    m_changes.finish();
    return bucket.end(seen);
}

} // namespace history
