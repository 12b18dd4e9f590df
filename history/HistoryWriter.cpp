#include "HistoryWriter.h"

#include "HistorySchema.h"

#include <QSqlError>
#include <QVariant>

#include <cmath>
#include <vector>

namespace history {

namespace {

using schema::kLevels;

// A number as SQLite keeps it best: whole values as integers (0 and 1 take
// no bytes at all in a row), the rest as reals.
QVariant number(double value)
{
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15)
        return QVariant(qint64(value));
    return QVariant(value);
}

} // namespace

QString HistoryWriter::open(const QString &file, Millis now)
{
    if (QString why = m_batch.open(file); !why.isEmpty())
        return why;
    QSqlDatabase &db = m_batch.database();
    // Qt binds each value with work of its own (a name made for its place,
    // a lookup), which costs more than SQLite's step: what is known to be
    // NULL or 0 stands in the statement, each form prepared once.
    const QString insertChange =
        QStringLiteral("INSERT OR REPLACE INTO main.recent (module, slot, at, value, total) VALUES (?, ?, ?, %1)");
    const QLatin1String changeValues[] = {QLatin1String("?, ?"), QLatin1String("?, NULL"),
                                          QLatin1String("NULL, NULL")};
    for (std::size_t form = 0; form < m_insertChange.size(); ++form) {
        m_insertChange[form].emplace(db);
        m_insertChange[form]->prepare(insertChange.arg(changeValues[form]));
    }
    m_insertModule.emplace(db);
    m_insertModule->prepare(QStringLiteral("INSERT INTO modules (name, seen) VALUES (?, 0)"));
    m_updateSeen.emplace(db);
    m_updateSeen->prepare(QStringLiteral("UPDATE modules SET seen = max(seen, ?) WHERE id = ?"));
    const QLatin1String bucketValues[] = {QLatin1String("?, ?, ?, ?, ?, ?"), QLatin1String("?, ?, ?, 0, 0, 0"),
                                          QLatin1String("NULL, NULL, NULL, NULL, NULL, NULL")};
    for (int level = 0; level < kLevelCount; ++level) {
        for (std::size_t form = 0; form < std::size(bucketValues); ++form) {
            auto &upsert = m_upsertBucket[std::size_t(level)][form];
            upsert.emplace(db);
            upsert->prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (module, slot, start, known, on_ms, changes, "
                                           "vmin, vmax, vlast, tmin, tmax, tlast) VALUES (?, ?, ?, ?, ?, ?, %2)")
                                .arg(QLatin1String(kLevels[level].table), bucketValues[form]));
        }
    }
    m_rebuild.emplace(db);

    // A program that ended without closing the file (a kill, a power cut)
    // left channels known: nothing was known of them after it last wrote.
    begin();
    {
        QSqlQuery modules(db);
        QSqlQuery last(db);
        last.prepare(QStringLiteral(
            "SELECT at, value IS NOT NULL FROM changes WHERE module = ? AND slot = ? ORDER BY at DESC LIMIT 1"));
        QSqlQuery first(db);
        first.prepare(QStringLiteral("SELECT at FROM changes WHERE module = ? AND slot = ? ORDER BY at LIMIT 1"));
        if (!modules.exec(QStringLiteral("SELECT id, seen FROM modules")))
            return modules.lastError().text();
        std::vector<std::pair<qint64, Millis>> found;
        while (modules.next())
            found.emplace_back(modules.value(0).toLongLong(), modules.value(1).toLongLong());
        for (const auto &[id, seen] : found) {
            for (int slot = 0; slot < kChannelCount; ++slot) {
                first.addBindValue(id);
                first.addBindValue(slot);
                if (first.exec() && first.next() && !first.value(0).isNull()) {
                    const Millis at = first.value(0).toLongLong();
                    m_retention.noteRow(at);
                }
                last.addBindValue(id);
                last.addBindValue(slot);
                if (!last.exec() || !last.next() || !last.value(1).toBool())
                    continue;
                // Just after the last row, which stays.
                const Millis at = std::max(seen, Millis(last.value(0).toLongLong()) + 1);
                QSqlQuery &insert = *m_insertChange[kUnknownRow];
                insert.addBindValue(id);
                insert.addBindValue(slot);
                insert.addBindValue(qint64(at));
                m_batch.exec(insert);
            }
        }
    }
    m_now = now;
    commit();
    if (m_failingSince)
        return m_batch.error().isEmpty() ? QStringLiteral("the file cannot be written") : m_batch.error();
    m_opened = true;
    return {};
}

void HistoryWriter::begin()
{
    m_batch.begin();
    if (m_batch.failed())
        return;
    if (m_failingSince)
        restate();
}

WriterModule *HistoryWriter::module(int index)
{
    const auto found = m_modules.find(index);
    return found == m_modules.end() ? nullptr : &found->second;
}

void HistoryWriter::take(const HistoryItem &item)
{
    if (!m_batch.inBatch())
        begin();
    if (item.kind != HistoryItem::Kind::Module)
        m_now = std::max(m_now, item.at);
    switch (item.kind) {
    case HistoryItem::Kind::Module: {
        m_names[item.module] = item.name;
        WriterModule added;
        QSqlQuery find(m_batch.database());
        find.prepare(QStringLiteral("SELECT id, seen FROM modules WHERE name = ?"));
        find.addBindValue(item.name);
        if (find.exec() && find.next()) {
            added.id = find.value(0).toLongLong();
            added.seenBefore = find.value(1).toLongLong();
        } else {
            m_insertModule->addBindValue(item.name);
            if (m_batch.exec(*m_insertModule))
                added.id = m_insertModule->lastInsertId().toLongLong();
        }
        m_modules[item.module] = added;
        break;
    }
    case HistoryItem::Kind::Record:
        if (WriterModule *found = module(item.module); found && item.slot < kChannelCount)
            set(*found, item.slot, item.at, std::pair{item.value, item.total});
        break;
    case HistoryItem::Kind::Unknown:
        if (WriterModule *found = module(item.module))
            markUnknown(*found, item.at);
        break;
    case HistoryItem::Kind::Tick:
        for (auto &[index, found] : m_modules) {
            for (int slot = 0; slot < kChannelCount; ++slot) {
                WriterChannel &channel = found.channels[std::size_t(slot)];
                if (channel.known)
                    advance(channel, slot, found, item.at);
            }
            if (found.anyKnown())
                found.latest = std::max(found.latest, item.at), found.touched = true;
        }
        break;
    }
}

void HistoryWriter::advance(WriterChannel &channel, int slot, WriterModule &module, Millis to)
{
    if (channel.pos == kNever)
        resumeBuckets(channel, slot, module, to);
    history::advance(channel, to,
                     [&](int level, const Bucket &bucket) { writeBucket(module, slot, level, bucket); });
}

void HistoryWriter::resumeBuckets(WriterChannel &channel, int slot, const WriterModule &module, Millis at)
{
    // A run before this one left the buckets holding its `seen` open: the
    // ones this run's first time is in go on from what they hold (the
    // program closed and started again within the minute or the hour), the
    // others closed since and are written now.
    if (module.seenBefore <= 0)
        return;
    for (int level = 0; level < kLevelCount; ++level) {
        Bucket bucket = m_rebuild->open(module.id, slot, level, module.seenBefore);
        if (bucket.known <= 0)
            continue;
        if (bucket.start == schema::bucketStart(at, kLevels[level].width))
            channel.buckets[std::size_t(level)] = bucket;
        else if (bucket.start < at)
            writeBucket(module, slot, level, bucket);
    }
}

void HistoryWriter::set(WriterModule &module, int slot, Millis at, std::optional<std::pair<double, double>> value)
{
    WriterChannel &channel = module.channels[std::size_t(slot)];
    if (!value && !channel.known) {
        advance(channel, slot, module, at);
        return;
    }
    if (value && channel.known && channel.value == value->first && channel.total == value->second) {
        advance(channel, slot, module, at);
        return;
    }
    if (channel.lastRow != kNever)
        at = std::max(at, channel.lastRow + 1);
    advance(channel, slot, module, at);
    at = channel.pos;
    channel.lastRow = at;
    channel.unsaved = true;
    change(channel, value);
    writeChange(module, slot, at, channel);
    module.latest = std::max(module.latest, at);
    module.touched = true;
    m_retention.noteRow(at);
}

void HistoryWriter::writeChange(const WriterModule &module, int slot, Millis at, const WriterChannel &channel)
{
    const bool counter = schema::isCounter(slot);
    QSqlQuery &insert = *m_insertChange[!channel.known ? kUnknownRow : counter ? kCounterRow : kValueRow];
    insert.addBindValue(module.id);
    insert.addBindValue(slot);
    insert.addBindValue(qint64(at));
    if (channel.known) {
        insert.addBindValue(number(channel.value));
        if (counter)
            insert.addBindValue(number(channel.total));
    }
    m_batch.exec(insert);
}

void HistoryWriter::writeBucket(const WriterModule &module, int slot, int level, const Bucket &bucket)
{
    // An output's or input's totals are 0.
    const bool noTotals = bucket.tmin == 0 && bucket.tmax == 0 && bucket.tlast == 0;
    const std::size_t form = !bucket.hasValue ? kNoValues : noTotals ? kNoTotals : kAllValues;
    QSqlQuery &upsert = *m_upsertBucket[std::size_t(level)][form];
    upsert.addBindValue(module.id);
    upsert.addBindValue(slot);
    upsert.addBindValue(qint64(bucket.start));
    upsert.addBindValue(qint64(bucket.known));
    upsert.addBindValue(qint64(bucket.on));
    upsert.addBindValue(bucket.changes);
    if (form != kNoValues) {
        for (double value : {bucket.vmin, bucket.vmax, bucket.vlast})
            upsert.addBindValue(number(value));
    }
    if (form == kAllValues) {
        for (double value : {bucket.tmin, bucket.tmax, bucket.tlast})
            upsert.addBindValue(number(value));
    }
    m_batch.exec(upsert);
}

void HistoryWriter::markUnknown(WriterModule &module, Millis at)
{
    for (int slot = 0; slot < kChannelCount; ++slot)
        set(module, slot, at, std::nullopt);
    module.latest = std::max(module.latest, at);
    module.touched = true;
}

void HistoryWriter::restate()
{
    // What was taken while writing failed is lost: each channel that changed
    // meanwhile is unknown from when it began, then has its value as the
    // writer holds it now.
    const Millis since = *m_failingSince;
    for (auto &[index, found] : m_modules) {
        // A module first heard of in a batch that failed has no row yet.
        QSqlQuery add(m_batch.database());
        add.prepare(QStringLiteral("INSERT OR IGNORE INTO modules (id, name, seen) VALUES (?, ?, 0)"));
        add.addBindValue(found.id == 0 ? QVariant() : QVariant(found.id));
        add.addBindValue(m_names[index]);
        if (!m_batch.exec(add))
            return;
        if (found.id == 0)
            found.id = add.lastInsertId().toLongLong();
        for (int slot = 0; slot < kChannelCount; ++slot) {
            const WriterChannel &channel = found.channels[std::size_t(slot)];
            // A channel none of whose rows was lost (it did not change in the
            // batches that failed) reads as the file has it.
            if (channel.pos == kNever || !channel.unsaved)
                continue;
            WriterChannel unknown;
            writeChange(found, slot, std::min(since, channel.pos), unknown);
            if (channel.known)
                writeChange(found, slot, channel.pos, channel);
        }
    }
}

void HistoryWriter::commit()
{
    if (!m_batch.inBatch())
        return;
    // Every channel's time up to the module's latest, so that the file's
    // `seen` says how far the summaries go: each bucket that ended by it is
    // written, the one holding it is not yet (BucketRebuild.h).
    for (auto &[index, found] : m_modules) {
        if (found.latest != kNever) {
            for (int slot = 0; slot < kChannelCount; ++slot)
                advance(found.channels[std::size_t(slot)], slot, found, found.latest);
        }
        if (found.touched && found.latest != kNever) {
            m_updateSeen->addBindValue(qint64(found.latest));
            m_updateSeen->addBindValue(found.id);
            m_batch.exec(*m_updateSeen);
        }
    }
    // Once a minute the rows of `recent` go where they are kept
    // (HistorySchema.h): each channel's page written once for its minute,
    // not once a second. And all of them when the file is closed.
    if (m_closing || m_now == kNever || m_lastMove == kNever || m_now - m_lastMove >= kMoveRecentMs
        || m_lastMove > m_now) {
        for (const char *sql : schema::kMoveRecent)
            m_batch.exec(QString::fromLatin1(sql));
        m_lastMove = m_now;
    }
    if (!m_batch.end()) {
        fail(m_batch.error());
        return;
    }
    m_failingSince.reset();
    m_committedNow = m_now;
    for (auto &[index, found] : m_modules) {
        found.touched = false;
        for (WriterChannel &channel : found.channels)
            channel.unsaved = false;
    }
    if (m_callbacks.committed && m_opened)
        m_callbacks.committed();
    keepWithinLimits();
}

void HistoryWriter::fail(const QString &why)
{
    if (m_failingSince)
        return;
    m_failingSince = m_committedNow != kNever ? m_committedNow : m_now == kNever ? 0 : m_now;
    // What the failed batch held is gone: its rows are written again from
    // the writer's channels when writing works again (restate()).
    for (auto &[index, found] : m_modules)
        found.touched = true;
    if (m_callbacks.failed && m_opened)
        m_callbacks.failed(QStringLiteral("cannot write the history: %1")
                               .arg(why.isEmpty() ? QStringLiteral("the file cannot be written") : why));
}

void HistoryWriter::keepWithinLimits()
{
    // Not while the store's open() waits: the first commit after it trims
    // a file that outgrew its limits.
    if (m_now == kNever || m_trimming || !m_opened)
        return;
    const HistoryRetention::Due due = m_retention.due(m_batch, m_now);
    if (!due)
        return;
    m_trimming = true;
    begin();
    std::vector<qint64> held;
    held.reserve(m_modules.size());
    for (const auto &[index, found] : m_modules)
        held.push_back(found.id);
    m_retention.trim(m_batch, m_now, due, held);
    commit();
    m_trimming = false;
}

void HistoryWriter::finish(Millis at)
{
    m_now = std::max(m_now, at);
    m_closing = true;
    for (auto &[index, found] : m_modules) {
        if (!m_batch.inBatch())
            begin();
        markUnknown(found, at);
    }
    commit();
    close();
}

void HistoryWriter::close()
{
    for (auto &query : m_insertChange)
        query.reset();
    m_insertModule.reset();
    m_updateSeen.reset();
    for (auto &forms : m_upsertBucket) {
        for (auto &query : forms)
            query.reset();
    }
    m_rebuild.reset();
    m_batch.close();
}

} // namespace history
