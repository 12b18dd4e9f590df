#include "HistoryWriter.h"

#include "HistorySchema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace history {

namespace {

using namespace std::chrono_literals;
using schema::kLevels;

// Commits about once a second: a kill loses at most that. A batch that
// grows past kBatchRows (a generator feeding a day at once) is committed at
// once, so that the journal and each check of the file's size stay small.
constexpr auto kCommitInterval = 1s;
constexpr int kBatchRows = 10'000;
// The size bound is held between these shares of the limit: past the upper
// one, the oldest rows go until the file is below the lower one.
constexpr double kSizeHigh = 0.85;
constexpr double kSizeLow = 0.75;
// Each step of that takes this share of the time kept, the oldest first.
constexpr int kSizeSteps = 8;
constexpr Millis kDayMs = 24 * schema::kHourMs;
constexpr Millis kNever = std::numeric_limits<Millis>::min();
constexpr int kLevelCount = int(std::size(kLevels));

std::atomic<int> g_connections{0};

// SQLite's own words ("database or disk is full"), without the driver's.
QString errorText(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// A number as SQLite keeps it best: whole values as integers (0 and 1 take
// no bytes at all in a row), the rest as reals.
QVariant number(double value)
{
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15)
        return QVariant(qint64(value));
    return QVariant(value);
}

struct Bucket
{
    Millis start = kNever;
    Millis known = 0;
    Millis on = 0;
    qint64 changes = 0;
    bool hasValue = false;
    double vmin = 0, vmax = 0, vlast = 0, tmin = 0, tmax = 0, tlast = 0;
    bool dirty = false;

    void take(double value, double total)
    {
        if (!hasValue) {
            vmin = vmax = value;
            tmin = tmax = total;
            hasValue = true;
        }
        vmin = std::min(vmin, value);
        vmax = std::max(vmax, value);
        tmin = std::min(tmin, total);
        tmax = std::max(tmax, total);
        vlast = value;
        tlast = total;
        dirty = true;
    }
};

struct Channel
{
    bool known = false;
    double value = 0;
    double total = 0;
    // Everything before this is accounted for in the buckets.
    Millis pos = kNever;
    // The time of the channel's last row: each row's is later, so that
    // changes heard within one millisecond all stay, in order.
    Millis lastRow = kNever;
    std::array<Bucket, kLevelCount> buckets{};
};

struct Module
{
    qint64 id = 0;
    std::array<Channel, kChannelCount> channels{};
    // The latest time the writer heard of for the module.
    Millis latest = kNever;
    bool touched = false;

    bool anyKnown() const
    {
        for (const Channel &channel : channels) {
            if (channel.known)
                return true;
        }
        return false;
    }
};

class Writer
{
public:
    Writer(HistoryLimits limits, HistoryQueue::Callbacks &callbacks)
        : m_limits(limits), m_callbacks(callbacks)
    {
    }
    ~Writer() { close(); }

    QString open(const QString &file, Millis now);
    void take(const HistoryItem &item);
    bool batchOpen() const { return m_inBatch; }
    bool batchFull() const { return m_batchRows >= kBatchRows; }
    void commit();
    // Every module's channels unknown from `at`, and the last commit.
    void finish(Millis at);

private:
    bool exec(QSqlQuery &query);
    bool exec(const QString &sql);
    void begin();
    Module *module(int index);
    void advance(Channel &channel, int slot, Module &module, Millis to);
    void set(Module &module, int slot, Millis at, std::optional<std::pair<double, double>> value);
    void writeChange(const Module &module, int slot, Millis at, const Channel &channel);
    void writeBucket(const Module &module, int slot, int level, const Bucket &bucket);
    void markUnknown(Module &module, Millis at);
    void restate();
    void fail(const QString &why);
    void keepWithinLimits();
    // Removes what lies before `cutoff` in every channel of every module,
    // each channel's value at `cutoff` kept. False on failure.
    bool removeBefore(Millis cutoff);
    qint64 usedBytes();
    void close();

    HistoryLimits m_limits;
    HistoryQueue::Callbacks &m_callbacks;
    QString m_connection;
    std::optional<QSqlDatabase> m_db;
    std::optional<QSqlQuery> m_insertChange, m_insertModule, m_updateSeen;
    std::array<std::optional<QSqlQuery>, kLevelCount> m_upsertBucket;
    // By the store's index of the module.
    std::unordered_map<int, Module> m_modules;
    std::unordered_map<int, QString> m_names;
    bool m_inBatch = false;
    int m_batchRows = 0;
    // A statement of this batch failed: it is rolled back, not committed.
    bool m_batchFailed = false;
    QString m_batchError;
    std::chrono::steady_clock::time_point m_batchStarted;
    // Writing fails since this time: told once; unknown from it once writing
    // works again.
    std::optional<Millis> m_failingSince;
    // The latest time heard of, from changes and ticks.
    Millis m_now = kNever;
    // The oldest time a row may hold, kNever when not known.
    Millis m_oldest = kNever;
    Millis m_lastDaysCutoff = kNever;
    // m_now at the last commit that worked.
    Millis m_committedNow = kNever;
    bool m_trimming = false;
    // The file is open and its tables made: commits are told from now on.
    bool m_opened = false;
};

bool Writer::exec(QSqlQuery &query)
{
    if (m_batchFailed)
        return false;
    ++m_batchRows;
    if (query.exec())
        return true;
    m_batchFailed = true;
    m_batchError = errorText(query.lastError());
    return false;
}

bool Writer::exec(const QString &sql)
{
    if (m_batchFailed)
        return false;
    QSqlQuery query(*m_db);
    if (query.exec(sql))
        return true;
    m_batchFailed = true;
    m_batchError = errorText(query.lastError());
    return false;
}

QString Writer::open(const QString &file, Millis now)
{
    m_connection = QStringLiteral("mirad-history-writer-%1").arg(g_connections.fetch_add(1));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!m_db->isValid())
        return QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed");
    m_db->setDatabaseName(file);
    // A reader's checkpoint or a second writer holds the file for moments.
    m_db->setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (!m_db->open())
        return m_db->lastError().text();
    QSqlQuery query(*m_db);
    const auto run = [&](const char *sql) {
        if (query.exec(QString::fromLatin1(sql)))
            return QString();
        return QStringLiteral("%1: %2").arg(QString::fromLatin1(sql), query.lastError().text());
    };
    // Before any table: pages freed by retention go back to the system.
    for (const char *sql : {"PRAGMA auto_vacuum = INCREMENTAL", "PRAGMA journal_mode = WAL",
                            "PRAGMA synchronous = NORMAL", "PRAGMA journal_size_limit = 4194304"}) {
        if (QString error = run(sql); !error.isEmpty())
            return error;
    }
    if (!query.exec(QStringLiteral("PRAGMA journal_mode")) || !query.next()
        || query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("the file cannot be kept in WAL mode");
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return query.lastError().text();
    const int version = query.value(0).toInt();
    if (version > schema::kVersion)
        return QStringLiteral("the file was written by a newer version (%1)").arg(version);
    for (const char *sql : schema::kTables) {
        if (QString error = run(sql); !error.isEmpty())
            return error;
    }
    if (QString error = run("PRAGMA user_version = 1"); !error.isEmpty())
        return error;

    m_insertChange.emplace(*m_db);
    m_insertChange->prepare(
        QStringLiteral("INSERT OR REPLACE INTO changes (module, slot, at, value, total) VALUES (?, ?, ?, ?, ?)"));
    m_insertModule.emplace(*m_db);
    m_insertModule->prepare(QStringLiteral("INSERT INTO modules (name, seen) VALUES (?, 0)"));
    m_updateSeen.emplace(*m_db);
    m_updateSeen->prepare(QStringLiteral("UPDATE modules SET seen = max(seen, ?) WHERE id = ?"));
    for (int level = 0; level < kLevelCount; ++level) {
        m_upsertBucket[std::size_t(level)].emplace(*m_db);
        m_upsertBucket[std::size_t(level)]->prepare(
            QStringLiteral("INSERT OR REPLACE INTO %1 (module, slot, start, known, on_ms, changes, vmin, vmax, "
                           "vlast, tmin, tmax, tlast) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .arg(QLatin1String(kLevels[level].table)));
    }

    // A program that ended without closing the file (a kill, a power cut)
    // left channels known: nothing was known of them after it last wrote.
    begin();
    {
        QSqlQuery modules(*m_db);
        QSqlQuery last(*m_db);
        last.prepare(QStringLiteral(
            "SELECT at, value IS NOT NULL FROM changes WHERE module = ? AND slot = ? ORDER BY at DESC LIMIT 1"));
        QSqlQuery first(*m_db);
        first.prepare(QStringLiteral("SELECT min(at) FROM changes WHERE module = ? AND slot = ?"));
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
                    m_oldest = m_oldest == kNever ? at : std::min(m_oldest, at);
                }
                last.addBindValue(id);
                last.addBindValue(slot);
                if (!last.exec() || !last.next() || !last.value(1).toBool())
                    continue;
                // Just after the last row, which stays.
                const Millis at = std::max(seen, Millis(last.value(0).toLongLong()) + 1);
                m_insertChange->addBindValue(id);
                m_insertChange->addBindValue(slot);
                m_insertChange->addBindValue(qint64(at));
                m_insertChange->addBindValue(QVariant());
                m_insertChange->addBindValue(QVariant());
                exec(*m_insertChange);
            }
        }
    }
    m_now = now;
    commit();
    if (m_failingSince)
        return m_batchError.isEmpty() ? QStringLiteral("the file cannot be written") : m_batchError;
    m_opened = true;
    return {};
}

void Writer::begin()
{
    m_batchFailed = false;
    m_batchError.clear();
    m_inBatch = true;
    m_batchRows = 0;
    m_batchStarted = std::chrono::steady_clock::now();
    QSqlQuery query(*m_db);
    if (!query.exec(QStringLiteral("BEGIN"))) {
        m_batchFailed = true;
        m_batchError = errorText(query.lastError());
        return;
    }
    if (m_failingSince)
        restate();
}

Module *Writer::module(int index)
{
    const auto found = m_modules.find(index);
    return found == m_modules.end() ? nullptr : &found->second;
}

void Writer::take(const HistoryItem &item)
{
    if (!m_inBatch)
        begin();
    if (item.kind != HistoryItem::Kind::Module)
        m_now = std::max(m_now, item.at);
    switch (item.kind) {
    case HistoryItem::Kind::Module: {
        m_names[item.module] = item.name;
        Module added;
        QSqlQuery find(*m_db);
        find.prepare(QStringLiteral("SELECT id FROM modules WHERE name = ?"));
        find.addBindValue(item.name);
        if (find.exec() && find.next()) {
            added.id = find.value(0).toLongLong();
        } else {
            m_insertModule->addBindValue(item.name);
            if (exec(*m_insertModule))
                added.id = m_insertModule->lastInsertId().toLongLong();
        }
        m_modules[item.module] = added;
        break;
    }
    case HistoryItem::Kind::Record:
        if (Module *found = module(item.module); found && item.slot < kChannelCount)
            set(*found, item.slot, item.at, std::pair{item.value, item.total});
        break;
    case HistoryItem::Kind::Unknown:
        if (Module *found = module(item.module))
            markUnknown(*found, item.at);
        break;
    case HistoryItem::Kind::Tick:
        for (auto &[index, found] : m_modules) {
            for (int slot = 0; slot < kChannelCount; ++slot) {
                Channel &channel = found.channels[std::size_t(slot)];
                if (channel.known)
                    advance(channel, slot, found, item.at);
            }
            if (found.anyKnown())
                found.latest = std::max(found.latest, item.at), found.touched = true;
        }
        break;
    }
}

void Writer::advance(Channel &channel, int slot, Module &module, Millis to)
{
    if (channel.pos == kNever)
        channel.pos = to;
    to = std::max(to, channel.pos);
    for (int level = 0; level < kLevelCount; ++level) {
        const Millis width = kLevels[level].width;
        Bucket &bucket = channel.buckets[std::size_t(level)];
        Millis pos = channel.pos;
        if (bucket.start == kNever)
            bucket = Bucket{.start = schema::bucketStart(pos, width)};
        while (to >= bucket.start + width) {
            const Millis end = bucket.start + width;
            if (channel.known) {
                bucket.known += end - pos;
                if (channel.value != 0)
                    bucket.on += end - pos;
                bucket.dirty = true;
            }
            if (bucket.dirty && bucket.known > 0)
                writeBucket(module, slot, level, bucket);
            pos = end;
            // An unknown channel skips the buckets it was unknown for.
            bucket = Bucket{.start = channel.known ? end : schema::bucketStart(to, width)};
            if (channel.known)
                bucket.take(channel.value, channel.total);
        }
        if (channel.known && to > pos) {
            bucket.known += to - pos;
            if (channel.value != 0)
                bucket.on += to - pos;
            bucket.dirty = true;
        }
    }
    channel.pos = to;
}

void Writer::set(Module &module, int slot, Millis at, std::optional<std::pair<double, double>> value)
{
    Channel &channel = module.channels[std::size_t(slot)];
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
    channel.known = value.has_value();
    if (value) {
        channel.value = value->first;
        channel.total = value->second;
    }
    for (Bucket &bucket : channel.buckets) {
        ++bucket.changes;
        bucket.dirty = true;
        if (value)
            bucket.take(value->first, value->second);
    }
    writeChange(module, slot, at, channel);
    module.latest = std::max(module.latest, at);
    module.touched = true;
    if (m_oldest == kNever || at < m_oldest)
        m_oldest = at;
}

void Writer::writeChange(const Module &module, int slot, Millis at, const Channel &channel)
{
    QSqlQuery &insert = *m_insertChange;
    insert.addBindValue(module.id);
    insert.addBindValue(slot);
    insert.addBindValue(qint64(at));
    if (channel.known) {
        insert.addBindValue(number(channel.value));
        insert.addBindValue(schema::isCounter(slot) ? number(channel.total) : QVariant());
    } else {
        insert.addBindValue(QVariant());
        insert.addBindValue(QVariant());
    }
    exec(insert);
}

void Writer::writeBucket(const Module &module, int slot, int level, const Bucket &bucket)
{
    QSqlQuery &upsert = *m_upsertBucket[std::size_t(level)];
    upsert.addBindValue(module.id);
    upsert.addBindValue(slot);
    upsert.addBindValue(qint64(bucket.start));
    upsert.addBindValue(qint64(bucket.known));
    upsert.addBindValue(qint64(bucket.on));
    upsert.addBindValue(bucket.changes);
    for (double value : {bucket.vmin, bucket.vmax, bucket.vlast, bucket.tmin, bucket.tmax, bucket.tlast})
        upsert.addBindValue(bucket.hasValue ? number(value) : QVariant());
    exec(upsert);
}

void Writer::markUnknown(Module &module, Millis at)
{
    for (int slot = 0; slot < kChannelCount; ++slot)
        set(module, slot, at, std::nullopt);
    module.latest = std::max(module.latest, at);
    module.touched = true;
}

void Writer::restate()
{
    // What was taken while writing failed is lost: unknown from when it
    // began, then each channel's value as the writer holds it now.
    const Millis since = *m_failingSince;
    for (auto &[index, found] : m_modules) {
        // A module first heard of in a batch that failed has no row yet.
        QSqlQuery add(*m_db);
        add.prepare(QStringLiteral("INSERT OR IGNORE INTO modules (id, name, seen) VALUES (?, ?, 0)"));
        add.addBindValue(found.id == 0 ? QVariant() : QVariant(found.id));
        add.addBindValue(m_names[index]);
        if (!exec(add))
            return;
        if (found.id == 0)
            found.id = add.lastInsertId().toLongLong();
        for (int slot = 0; slot < kChannelCount; ++slot) {
            const Channel &channel = found.channels[std::size_t(slot)];
            if (channel.pos == kNever)
                continue;
            Channel unknown;
            writeChange(found, slot, std::min(since, channel.pos), unknown);
            if (channel.known && channel.pos > since)
                writeChange(found, slot, channel.pos, channel);
        }
    }
}

void Writer::commit()
{
    if (!m_inBatch)
        return;
    // The buckets still open, as far as they go now.
    for (auto &[index, found] : m_modules) {
        for (int slot = 0; slot < kChannelCount; ++slot) {
            Channel &channel = found.channels[std::size_t(slot)];
            for (int level = 0; level < kLevelCount; ++level) {
                Bucket &bucket = channel.buckets[std::size_t(level)];
                if (bucket.dirty && bucket.known > 0)
                    writeBucket(found, slot, level, bucket);
            }
        }
        if (found.touched && found.latest != kNever) {
            m_updateSeen->addBindValue(qint64(found.latest));
            m_updateSeen->addBindValue(found.id);
            exec(*m_updateSeen);
        }
    }
    bool done = false;
    if (!m_batchFailed) {
        QSqlQuery query(*m_db);
        done = query.exec(QStringLiteral("COMMIT"));
        if (!done)
            m_batchError = errorText(query.lastError());
    }
    m_inBatch = false;
    if (!done) {
        QSqlQuery(*m_db).exec(QStringLiteral("ROLLBACK"));
        fail(m_batchError);
        return;
    }
    m_failingSince.reset();
    m_committedNow = m_now;
    for (auto &[index, found] : m_modules) {
        found.touched = false;
        for (Channel &channel : found.channels) {
            for (Bucket &bucket : channel.buckets)
                bucket.dirty = false;
        }
    }
    if (m_callbacks.committed && m_opened)
        m_callbacks.committed();
    keepWithinLimits();
}

void Writer::fail(const QString &why)
{
    if (m_failingSince)
        return;
    m_failingSince = m_committedNow != kNever ? m_committedNow : m_now == kNever ? 0 : m_now;
    // What the failed batch held is gone: its rows are written again from
    // the writer's channels when writing works again (restate()).
    for (auto &[index, found] : m_modules) {
        for (Channel &channel : found.channels) {
            for (Bucket &bucket : channel.buckets)
                bucket.dirty = true;
        }
        found.touched = true;
    }
    if (m_callbacks.failed && m_opened)
        m_callbacks.failed(QStringLiteral("cannot write the history: %1")
                               .arg(why.isEmpty() ? QStringLiteral("the file cannot be written") : why));
}

qint64 Writer::usedBytes()
{
    QSqlQuery query(*m_db);
    qint64 pages = 0, free = 0, size = 0;
    if (query.exec(QStringLiteral("PRAGMA page_count")) && query.next())
        pages = query.value(0).toLongLong();
    if (query.exec(QStringLiteral("PRAGMA freelist_count")) && query.next())
        free = query.value(0).toLongLong();
    if (query.exec(QStringLiteral("PRAGMA page_size")) && query.next())
        size = query.value(0).toLongLong();
    return (pages - free) * size;
}

bool Writer::removeBefore(Millis cutoff)
{
    QSqlQuery ids(*m_db);
    if (!ids.exec(QStringLiteral("SELECT id FROM modules")))
        return false;
    std::vector<qint64> modules;
    while (ids.next())
        modules.push_back(ids.value(0).toLongLong());
    QSqlQuery last(*m_db), keep(*m_db), remove(*m_db);
    last.prepare(QStringLiteral("SELECT value, total FROM changes WHERE module = ? AND slot = ? AND at < ?"
                                " ORDER BY at DESC LIMIT 1"));
    keep.prepare(QStringLiteral("INSERT OR IGNORE INTO changes (module, slot, at, value, total) VALUES (?, ?, ?, ?, ?)"));
    remove.prepare(QStringLiteral("DELETE FROM changes WHERE module = ? AND slot = ? AND at < ?"));
    std::array<QSqlQuery, kLevelCount> removeBuckets{QSqlQuery(*m_db), QSqlQuery(*m_db)};
    for (int level = 0; level < kLevelCount; ++level)
        removeBuckets[std::size_t(level)].prepare(
            QStringLiteral("DELETE FROM %1 WHERE module = ? AND slot = ? AND start < ?")
                .arg(QLatin1String(kLevels[level].table)));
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
                if (!exec(keep))
                    return false;
            }
            last.finish();
            for (QSqlQuery *query : {&remove, &removeBuckets[0], &removeBuckets[1]}) {
                for (const QVariant &bound : {QVariant(id), QVariant(slot), QVariant(qint64(cutoff))})
                    query->addBindValue(bound);
                if (!exec(*query))
                    return false;
            }
        }
    }
    return exec(QStringLiteral("DELETE FROM modules WHERE NOT EXISTS"
                               " (SELECT 1 FROM changes WHERE changes.module = modules.id)"
                               " AND id NOT IN (%1)")
                    .arg([&] {
                        QStringList held{QStringLiteral("0")};
                        for (const auto &[index, found] : m_modules)
                            held << QString::number(found.id);
                        return held.join(QLatin1Char(','));
                    }()));
}

void Writer::keepWithinLimits()
{
    // Not while the store's open() waits: the first commit after it trims
    // a file that outgrew its limits.
    if (m_now == kNever || m_trimming || !m_opened)
        return;
    const Millis daysCutoff = schema::bucketStart(m_now - Millis(m_limits.days) * kDayMs, schema::kHourMs);
    const bool daysDue = m_limits.days > 0 && daysCutoff > m_lastDaysCutoff && m_oldest != kNever
                         && m_oldest < daysCutoff;
    const bool sizeDue = m_limits.maxBytes > 0 && usedBytes() > qint64(double(m_limits.maxBytes) * kSizeHigh);
    if (!daysDue && !sizeDue) {
        if (m_limits.days > 0)
            m_lastDaysCutoff = std::max(m_lastDaysCutoff, daysCutoff);
        return;
    }
    m_trimming = true;
    begin();
    if (daysDue && removeBefore(daysCutoff)) {
        m_oldest = daysCutoff;
        m_lastDaysCutoff = daysCutoff;
    }
    if (sizeDue && m_oldest != kNever) {
        const Millis step = std::max<Millis>(1000, (m_now - m_oldest) / kSizeSteps);
        for (int n = 0; n < kSizeSteps && !m_batchFailed; ++n) {
            const Millis cutoff = std::min(m_oldest + step, m_now);
            if (!removeBefore(cutoff))
                break;
            m_oldest = cutoff;
            if (usedBytes() < qint64(double(m_limits.maxBytes) * kSizeLow) || cutoff >= m_now)
                break;
        }
    }
    // The pages freed go back to the system: the pragma frees a page a
    // step, so it is stepped to its end.
    if (!m_batchFailed) {
        QSqlQuery vacuum(*m_db);
        if (vacuum.exec(QStringLiteral("PRAGMA incremental_vacuum"))) {
            while (vacuum.next()) {
            }
        }
    }
    commit();
    m_trimming = false;
}

void Writer::finish(Millis at)
{
    m_now = std::max(m_now, at);
    for (auto &[index, found] : m_modules) {
        if (!m_inBatch)
            begin();
        markUnknown(found, at);
    }
    commit();
    close();
}

void Writer::close()
{
    m_insertChange.reset();
    m_insertModule.reset();
    m_updateSeen.reset();
    for (auto &query : m_upsertBucket)
        query.reset();
    if (m_db) {
        m_db->close();
        m_db.reset();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

} // namespace

HistoryQueue::HistoryQueue(std::size_t capacity, Callbacks callbacks)
    : m_capacity(capacity), m_callbacks(std::move(callbacks))
{
}

HistoryQueue::~HistoryQueue()
{
    if (m_thread.joinable())
        stop(0);
}

QString HistoryQueue::start(const QString &file, HistoryLimits limits, Millis now)
{
    std::promise<QString> opened;
    std::future<QString> result = opened.get_future();
    m_thread = std::thread(&HistoryQueue::run, this, file, limits, now, std::move(opened));
    QString why = result.get();
    if (!why.isEmpty())
        m_thread.join();
    return why;
}

bool HistoryQueue::push(HistoryItem item, bool always)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_items.size() >= m_capacity && !always)
            return false;
        m_items.push_back(std::move(item));
    }
    m_wake.notify_one();
    return true;
}

std::size_t HistoryQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

void HistoryQueue::stop(Millis at)
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_stopAt = at;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void HistoryQueue::run(QString file, HistoryLimits limits, Millis now, std::promise<QString> opened)
{
    Writer writer(limits, m_callbacks);
    if (QString why = writer.open(file, now); !why.isEmpty()) {
        opened.set_value(why);
        return;
    }
    opened.set_value({});
    std::deque<HistoryItem> taken;
    auto batchDeadline = std::chrono::steady_clock::now() + kCommitInterval;
    for (;;) {
        bool stopping = false;
        Millis stopAt = 0;
        {
            std::unique_lock lock(m_mutex);
            if (m_items.empty() && !m_stopping) {
                if (writer.batchOpen())
                    m_wake.wait_until(lock, batchDeadline);
                else
                    m_wake.wait(lock, [this] { return !m_items.empty() || m_stopping; });
            }
            taken.swap(m_items);
            stopping = m_stopping;
            stopAt = m_stopAt;
        }
        if (!taken.empty() && !writer.batchOpen())
            batchDeadline = std::chrono::steady_clock::now() + kCommitInterval;
        for (const HistoryItem &item : taken) {
            writer.take(item);
            if (writer.batchFull())
                writer.commit();
        }
        taken.clear();
        if (stopping) {
            writer.finish(stopAt);
            return;
        }
        if (writer.batchOpen() && std::chrono::steady_clock::now() >= batchDeadline)
            writer.commit();
    }
}

} // namespace history
