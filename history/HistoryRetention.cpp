#include "HistoryRetention.h"

#include "HistoryBatch.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace history {

namespace {

using schema::kLevels;

// The size bound is held between these shares of the limit: past the upper
// one, the oldest rows go until the file is below the lower one.
constexpr double kSizeHigh = 0.85;
constexpr double kSizeLow = 0.75;
// Each step of that takes this share of the time kept, the oldest first.
constexpr int kSizeSteps = 8;
constexpr Millis kDayMs = 24 * schema::kHourMs;

} // namespace

Millis HistoryRetention::daysCutoff(Millis now) const
{
    return schema::bucketStart(now - Millis(m_limits.days) * kDayMs, schema::kHourMs);
}

HistoryRetention::Due HistoryRetention::due(HistoryBatch &batch, Millis now)
{
    const Millis cutoff = daysCutoff(now);
    Due due;
    due.days = m_limits.days > 0 && cutoff > m_lastDaysCutoff && m_oldest != kNever && m_oldest < cutoff;
    due.size = m_limits.maxBytes > 0 && batch.usedBytes() > qint64(double(m_limits.maxBytes) * kSizeHigh);
    if (!due && m_limits.days > 0)
        m_lastDaysCutoff = std::max(m_lastDaysCutoff, cutoff);
    return due;
}

void HistoryRetention::trim(HistoryBatch &batch, Millis now, Due due, const std::vector<qint64> &held)
{
    if (due.days) {
        const Millis cutoff = daysCutoff(now);
        if (removeBefore(batch, cutoff, held)) {
            m_oldest = cutoff;
            m_lastDaysCutoff = cutoff;
        }
    }
    if (due.size && m_oldest != kNever) {
        const Millis step = std::max<Millis>(1000, (now - m_oldest) / kSizeSteps);
        for (int n = 0; n < kSizeSteps && !batch.failed(); ++n) {
            const Millis cutoff = std::min(m_oldest + step, now);
            if (!removeBefore(batch, cutoff, held))
                break;
            m_oldest = cutoff;
            if (batch.usedBytes() < qint64(double(m_limits.maxBytes) * kSizeLow) || cutoff >= now)
                break;
        }
    }
    // The pages freed go back to the system: the pragma frees a page a
    // step, so it is stepped to its end.
    if (!batch.failed()) {
        QSqlQuery vacuum(batch.database());
        if (vacuum.exec(QStringLiteral("PRAGMA incremental_vacuum"))) {
            while (vacuum.next()) {
            }
        }
    }
}

bool HistoryRetention::removeBefore(HistoryBatch &batch, Millis cutoff, const std::vector<qint64> &held)
{
    QSqlDatabase &db = batch.database();
    QSqlQuery ids(db);
    if (!ids.exec(QStringLiteral("SELECT id FROM modules")))
        return false;
    std::vector<qint64> modules;
    while (ids.next())
        modules.push_back(ids.value(0).toLongLong());
    QSqlQuery last(db), keep(db), remove(db), removeRecent(db);
    last.prepare(QStringLiteral("SELECT value, total FROM changes WHERE module = ? AND slot = ? AND at < ?"
                                " ORDER BY at DESC LIMIT 1"));
    keep.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO main.changes (module, slot, at, value, total) VALUES (?, ?, ?, ?, ?)"));
    remove.prepare(QStringLiteral("DELETE FROM main.changes WHERE module = ? AND slot = ? AND at < ?"));
    // A cut by size may fall within the last minute, whose rows are still here.
    removeRecent.prepare(QStringLiteral("DELETE FROM main.recent WHERE module = ? AND slot = ? AND at < ?"));
    // A bucket goes when it ends by the cutoff: one that holds it (a cut
    // by size falls anywhere) sums up time kept too, and stays.
    std::array<QSqlQuery, kLevelCount> removeBuckets{QSqlQuery(db), QSqlQuery(db)};
    for (int level = 0; level < kLevelCount; ++level)
        removeBuckets[std::size_t(level)].prepare(
            QStringLiteral("DELETE FROM %1 WHERE module = ? AND slot = ? AND start + %2 <= ?")
                .arg(QLatin1String(kLevels[level].table))
                .arg(kLevels[level].width));
    for (const qint64 id : modules) {
        for (int slot = 0; slot < kChannelCount; ++slot) {
            for (const QVariant &bound : {QVariant(id), QVariant(slot), QVariant(qint64(cutoff))})
                last.addBindValue(bound);
            if (!last.exec())
                return false;
            // The channel's value at the cutoff stays: the rest of its
            // history starts known.
            if (last.next() && !last.value(0).isNull()) {
                const QVariant value = last.value(0), total = last.value(1);
                last.finish();
                for (const QVariant &bound : {QVariant(id), QVariant(slot), QVariant(qint64(cutoff)), value, total})
                    keep.addBindValue(bound);
                if (!batch.exec(keep))
                    return false;
            }
            last.finish();
            for (QSqlQuery *query : {&remove, &removeRecent, &removeBuckets[0], &removeBuckets[1]}) {
                for (const QVariant &bound : {QVariant(id), QVariant(slot), QVariant(qint64(cutoff))})
                    query->addBindValue(bound);
                if (!batch.exec(*query))
                    return false;
            }
        }
    }
    QStringList kept{QStringLiteral("0")};
    for (const qint64 id : held)
        kept << QString::number(id);
    // A module none of whose changes is left goes, and with it what is left
    // of its summaries (a bucket that held the cut): its id may be given to
    // a module added later.
    const QString gone = QStringLiteral("SELECT id FROM modules WHERE NOT EXISTS"
                                        " (SELECT 1 FROM changes WHERE changes.module = modules.id)"
                                        " AND id NOT IN (%1)")
                             .arg(kept.join(QLatin1Char(',')));
    for (const auto &level : kLevels) {
        if (!batch.exec(QStringLiteral("DELETE FROM %1 WHERE module IN (%2)").arg(QLatin1String(level.table), gone)))
            return false;
    }
    return batch.exec(QStringLiteral("DELETE FROM modules WHERE id IN (%1)").arg(gone));
}

} // namespace history
