/*
 * Answers questions about a history file over its own read-only SQLite connection. open() checks
 * the file and hands out the reader; from then on the methods look up the module's id and `seen`,
 * the time up to which the writer vouches for its values. read() turns either the single changes
 * or the minute or hour buckets, as levelFor() picks, into stretches that lie end to end over the
 * range. forEachChange() instead merges the channels' rows into one run in time order. In both,
 * what lies past `seen` is given as unknown.
 */
#include "HistoryReader.h"

#include "BucketRebuild.h"
#include "HistorySchema.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <cmath>
#include <limits>

namespace history {

namespace {

// Qt keeps its connections by name for the whole process, so each reader needs a name of its own;
// atomic, so that readers opened on different threads cannot draw the same number.
std::atomic<int> g_connections{0};

// One row of `changes` as read.
struct Row
{
    Millis at = 0;
    bool known = false;
    double value = 0;
    double total = 0;
};

Row rowOf(const QSqlQuery &query)
{
    Row row;
    row.at = query.value(0).toLongLong();
    row.known = !query.value(1).isNull();
    row.value = query.value(1).toDouble();
    // A null total means that it equals the value: a row with value 1234 and no total reads as
    // total 1234.
    row.total = query.value(2).isNull() ? row.value : query.value(2).toDouble();
    return row;
}

// Binds by position, so the values must come in the order of the query's question marks.
void bindAll(QSqlQuery &query, std::initializer_list<qint64> values)
{
    for (const qint64 value : values)
        query.addBindValue(value);
}

// What a stretch of the channel shows: its value, or a counter's total.
double shown(int slot, const Row &row, CounterView view)
{
    if (schema::isCounter(slot) && view != CounterView::Value)
        return row.total;
    return row.value;
}

// Adds a stretch in time order, drops an empty one and joins it to the last one when the two touch
// and show the same thing. Callers rely on the dropping and pass gaps without checking their
// length. For example, value 5 over [0, 60000) and again over [60000, 90000) becomes one stretch
// with 90000 ms known.
void append(std::vector<Stretch> &stretches, Stretch stretch)
{
    if (stretch.to <= stretch.from)
        return;
    if (!stretches.empty()) {
        Stretch &last = stretches.back();
        const bool sameUnknown = last.unknown() && stretch.unknown();
        // Only stretches known from end to end and of one constant value are joined; with a partly
        // known one the sum would claim more known time than there was.
        const bool sameValue = !last.unknown() && !stretch.unknown() && last.known == last.to - last.from
                               && stretch.known == stretch.to - stretch.from && last.min == last.max
                               && stretch.min == stretch.max && last.last == stretch.last;
        if (last.to == stretch.from && (sameUnknown || sameValue)) {
            last.to = stretch.to;
            if (sameValue) {
                last.known = last.to - last.from;
                last.on = stretch.on != 0 ? last.known : 0;
            }
            return;
        }
    }
    stretches.push_back(stretch);
}

// One snapshot of the file for all the reads of one answer (`seen` and the
// rows it cuts), however the writer commits meanwhile.
class Snapshot
{
public:
    // SQLite takes the snapshot at the first read after BEGIN, not at BEGIN itself. Declare this
    // object ahead of the queries in a method: they are then destroyed first, and the commit
    // really ends the read.
    explicit Snapshot(QSqlDatabase db) : m_db(std::move(db)), m_open(m_db.transaction()) {}
    ~Snapshot()
    {
        if (m_open)
            m_db.commit();
    }
    // A copy would commit the same transaction a second time.
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;

private:
    QSqlDatabase m_db;
    bool m_open;
};

// A stretch with one value all through; min, max and last are alike, which is what lets append()
// join it to its neighbour.
Stretch knownStretch(Millis from, Millis to, double value, bool on)
{
    return Stretch{.from = from, .to = to, .known = to - from, .on = on ? to - from : 0,
                   .min = value, .max = value, .last = value};
}

} // namespace

HistoryReader::HistoryReader(const QString &connection) : m_connection(connection) {}

// The inner block lets go of the QSqlDatabase handle before removeDatabase(), which Qt wants
// called only when no handle to the connection is left.
HistoryReader::~HistoryReader()
{
    {
        QSqlDatabase db = database();
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// `false` keeps Qt from opening a closed connection on its own. Qt ties a connection to the thread
// that made it, so a reader is to be used on the thread that called open().
QSqlDatabase HistoryReader::database() const
{
    return QSqlDatabase::database(m_connection, false);
}

// Gives a null pointer on refusal, with the reason in *why unless `why` is null.
std::unique_ptr<HistoryReader> HistoryReader::open(const QString &file, QString *why)
{
    const auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return nullptr;
    };
    if (!QFileInfo(file).isFile())
        return refuse(QStringLiteral("%1 is no file").arg(file));
    const QString connection = QStringLiteral("mirad-history-reader-%1").arg(g_connections.fetch_add(1));
    // Made before `db` and `query`, so that on a refusal these are destroyed first and the
    // reader's destructor can then remove the connection.
    std::unique_ptr<HistoryReader> reader(new HistoryReader(connection));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    if (!db.isValid())
        return refuse(QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed"));
    db.setDatabaseName(file);
    // A writer's checkpoint can hold the file a moment; never longer.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
    if (!db.open())
        return refuse(db.lastError().text());
    // SQLite reads the file only when first queried, so a file that is no database passes
    // db.open() and fails here.
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                                   " AND name IN ('modules', 'changes', 'minutes', 'hours')")))
        return refuse(QStringLiteral("%1 is no history file: %2").arg(file, query.lastError().text()));
    if (!query.next() || query.value(0).toInt() != 4)
        return refuse(QStringLiteral("%1 is no history file").arg(file));
    // An older version number passes; only one above kVersion is refused.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()
        || query.value(0).toInt() > schema::kVersion)
        return refuse(QStringLiteral("%1 was written by a newer version").arg(file));
    // A file of version 1 keeps every row in `changes`.
    if (!query.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'recent'")))
        return refuse(query.lastError().text());
    if (query.next() && !query.exec(QString::fromLatin1(schema::kChangesView)))
        return refuse(query.lastError().text());
    return reader;
}

// A failed query gives an empty list, the same answer as for a file without modules.
QStringList HistoryReader::modules() const
{
    QStringList names;
    QSqlQuery query(database());
    if (query.exec(QStringLiteral("SELECT name FROM modules ORDER BY name"))) {
        while (query.next())
            names << query.value(0).toString();
    }
    return names;
}

// The name is looked up in the form storedName() gives it. A failed query and a missing module
// both give nullopt.
std::optional<HistoryReader::ModuleRow> HistoryReader::findModule(const QString &name) const
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT id, seen FROM modules WHERE name = ?"));
    query.addBindValue(schema::storedName(name));
    if (!query.exec() || !query.next())
        return std::nullopt;
    return ModuleRow{.id = query.value(0).toLongLong(), .seen = query.value(1).toLongLong()};
}

// The answer {1, 0}, whose start lies after its end, stands for no module or no rows. With rows
// from 1000 to 5000 and `seen` at 9000 the answer is {1000, 9000}, since the last values held
// until `seen`.
std::pair<Millis, Millis> HistoryReader::extent(const QString &module) const
{
    const auto found = findModule(module);
    if (!found)
        return {1, 0};
    // The limits start crossed over, so the first row found replaces both, and if they are still
    // crossed after the loop there was no row.
    Millis first = std::numeric_limits<Millis>::max();
    Millis last = std::numeric_limits<Millis>::min();
    QSqlQuery low(database()), high(database());
    // One index seek each (of each table): the first and the last row.
    low.prepare(QStringLiteral("SELECT at FROM changes WHERE module = ? AND slot = ? ORDER BY at LIMIT 1"));
    high.prepare(QStringLiteral("SELECT at FROM changes WHERE module = ? AND slot = ? ORDER BY at DESC LIMIT 1"));
    for (int slot = 0; slot < kChannelCount; ++slot) {
        bindAll(low, {found->id, slot});
        if (low.exec() && low.next() && !low.value(0).isNull())
            first = std::min(first, Millis(low.value(0).toLongLong()));
        bindAll(high, {found->id, slot});
        if (high.exec() && high.next() && !high.value(0).isNull())
            last = std::max(last, Millis(high.value(0).toLongLong()));
    }
    if (first > last)
        return {1, 0};
    return {first, std::max(last, found->seen)};
}

// Picks the finest level whose row count fits the budget, which grows with the number of columns
// to be drawn. A missing module or an empty range gets Changes, which costs nothing: read()
// answers these before it looks at the level.
Level HistoryReader::levelFor(const QString &module, Millis from, Millis to, int columns) const
{
    const Snapshot snapshot(database());
    const auto found = findModule(module);
    if (!found || to <= from)
        return Level::Changes;
    const qint64 budget = qint64(kRowsPerColumn) * std::max(columns, 1) * kChannelCount;
    // The rows of changes in the range, from the summaries' counts: the
    // minutes' for a range under a day, else the hours' and, for the hour
    // open at `seen` (no row holds it yet), its minutes; whole buckets, so a
    // little over, but for the minute open at `seen`, a little under.
    const int counted = to - from < 24 * schema::kHourMs ? 0 : 1;
    std::array<QSqlQuery, 2> count{QSqlQuery(database()), QSqlQuery(database())};
    for (int level = 0; level <= counted; ++level)
        count[std::size_t(level)].prepare(
            QStringLiteral("SELECT sum(changes) FROM %1 WHERE module = ? AND slot = ? AND start >= ? AND start < ?")
                .arg(QLatin1String(schema::kLevels[level].table)));
    const Millis openHour = schema::bucketStart(found->seen, schema::kHourMs);
    qint64 rows = 0;
    // Counting stops once the budget is passed, as further rows cannot alter the choice.
    for (int slot = 0; slot < kChannelCount && rows <= budget; ++slot) {
        const auto add = [&](int level, Millis start, Millis end) {
            QSqlQuery &query = count[std::size_t(level)];
            // The start is rounded down to its bucket, or the bucket that `from` falls inside
            // would not be counted.
            bindAll(query, {found->id, slot, schema::bucketStart(start, schema::kLevels[level].width), end});
            if (end > start && query.exec() && query.next())
                rows += query.value(0).toLongLong();
            query.finish();
        };
        if (counted == 0) {
            add(0, from, to);
        } else {
            // With `seen` at 10:30 the hours are counted up to 10:00 and the minutes from 10:00
            // on. A part that falls outside the range has its end at or before its start, and
            // add() skips it.
            add(1, from, std::min(to, openHour));
            add(0, std::max(from, openHour), to);
        }
    }
    if (rows <= budget)
        return Level::Changes;
    // Rounded up, so that a begun minute counts: 90001 ms make 2 minutes. A minute has at most one
    // row per channel, so this bounds the rows that Minutes would read.
    const qint64 minutes = (to - from + schema::kMinuteMs - 1) / schema::kMinuteMs;
    return minutes * kChannelCount <= budget ? Level::Minutes : Level::Hours;
}

// levelFor() ends its snapshot before the other read() takes its own. A commit in between can make
// the level a little less fitting, but not mix two states in the slice.
HistorySlice HistoryReader::read(const QString &module, Millis from, Millis to, int columns,
                                 const std::array<CounterView, kChannelsPerGroup> &views) const
{
    return read(module, from, to, levelFor(module, from, to, columns), views);
}

HistorySlice HistoryReader::read(const QString &module, Millis from, Millis to, Level level,
                                 const std::array<CounterView, kChannelsPerGroup> &views) const
{
    HistorySlice slice{.module = module, .from = from, .to = to, .level = level};
    const Snapshot snapshot(database());
    const auto found = findModule(module);
    if (to <= from)
        return slice;
    // An unknown module still gets one unknown stretch per channel over the whole range, whereas
    // an empty range leaves the channels without stretches.
    if (!found) {
        for (auto &stretches : slice.channels)
            stretches.push_back(Stretch{.from = from, .to = to});
        return slice;
    }
    // `views` is indexed by counter number, and the counters' slots follow the two groups of
    // outputs and inputs: slot 2 * kChannelsPerGroup + 3 uses views[3].
    const auto viewOf = [&views](int slot) {
        return schema::isCounter(slot) ? views[std::size_t(slot - 2 * kChannelsPerGroup)] : CounterView::Value;
    };

    if (level == Level::Changes) {
        QSqlQuery before(database()), within(database()), after(database());
        // The last row before the range tells the value still in force at `from`.
        before.prepare(QStringLiteral("SELECT at, value, total FROM changes WHERE module = ? AND slot = ?"
                                      " AND at < ? ORDER BY at DESC LIMIT 1"));
        within.prepare(QStringLiteral("SELECT at, value, total FROM changes WHERE module = ? AND slot = ?"
                                      " AND at >= ? AND at < ? ORDER BY at"));
        within.setForwardOnly(true);
        after.prepare(QStringLiteral("SELECT at, value, total FROM changes WHERE module = ? AND slot = ?"
                                     " AND at >= ? ORDER BY at LIMIT 1"));
        std::vector<Row> rows;
        for (int slot = 0; slot < kChannelCount; ++slot) {
            rows.clear();
            bindAll(before, {found->id, slot, from});
            if (before.exec() && before.next())
                rows.push_back(rowOf(before));
            before.finish();
            bindAll(within, {found->id, slot, from, to});
            if (within.exec()) {
                while (within.next())
                    rows.push_back(rowOf(within));
            }
            within.finish();
            // The row after the range: how far a counter's total went in
            // the range's last stretch.
            bindAll(after, {found->id, slot, to});
            const bool hasAfter = after.exec() && after.next();
            const Row next = hasAfter ? rowOf(after) : Row{};
            after.finish();

            const CounterView view = viewOf(slot);
            auto &stretches = slice.channels[std::size_t(slot)];
            Millis at = from;
            // Before the channel's first row nothing is known; without rows that is the whole
            // range.
            if (rows.empty() || rows.front().at > from)
                append(stretches, Stretch{.from = from, .to = rows.empty() ? to : rows.front().at});
            for (std::size_t n = 0; n < rows.size(); ++n) {
                const Row &row = rows[n];
                // The next row in the range, else the one after it, else none.
                const Row *following = n + 1 < rows.size() ? &rows[n + 1] : hasAfter ? &next : nullptr;
                // The row from before the range is cut to start at `from`. If another row stands
                // exactly at `from`, the earlier one's stretch comes out empty and append() drops
                // it.
                const Millis begin = std::max(row.at, from);
                Millis end = n + 1 < rows.size() ? rows[n + 1].at : to;
                if (!row.known) {
                    append(stretches, Stretch{.from = begin, .to = end});
                    at = end;
                    continue;
                }
                // Past the time the writer last knew of, nothing is known.
                const Millis knownTo = n + 1 < rows.size() ? end : std::min(end, std::max(found->seen, begin));
                double value = shown(slot, row, view);
                // The rate is the total's rise up to the next row, spread evenly over the time
                // between: 10 more after 30000 ms gives 20 a minute. It uses the rows' own times,
                // not those cut to the range. Without a known later row there is no rise to
                // measure, and the rate is 0.
                if (schema::isCounter(slot) && view == CounterView::RatePerMinute) {
                    value = 0;
                    if (following && following->known && following->at > row.at)
                        value = (following->total - row.total) * double(schema::kMinuteMs)
                                / double(following->at - row.at);
                }
                append(stretches, knownStretch(begin, knownTo, value, value != 0));
                append(stretches, Stretch{.from = knownTo, .to = end});
                at = end;
            }
            (void)at;
        }
        return slice;
    }

    const int levelIndex = level == Level::Minutes ? 0 : 1;
    const auto &table = schema::kLevels[levelIndex];
    // The rows of the buckets that closed; the one open at `seen` is made
    // again from the finer rows, and past it nothing is known.
    const Millis seen = found->seen;
    // The start of the bucket that holds `seen`. It divides the stored buckets, read below, from
    // the one that has to be rebuilt.
    const Millis open = schema::bucketStart(seen, table.width);
    QSqlDatabase db = database();
    BucketRebuild rebuild(db);
    QSqlQuery buckets(db);
    buckets.setForwardOnly(true);
    buckets.prepare(QStringLiteral("SELECT start, known, on_ms, vmin, vmax, vlast, tmin, tmax, tlast FROM %1"
                                   " WHERE module = ? AND slot = ? AND start >= ? AND start < ? ORDER BY start")
                        .arg(QLatin1String(table.table)));
    for (int slot = 0; slot < kChannelCount; ++slot) {
        const CounterView view = viewOf(slot);
        const bool counter = schema::isCounter(slot);
        auto &stretches = slice.channels[std::size_t(slot)];
        Millis at = from;
        // Turns one bucket into a stretch and first fills the gap since the previous one as
        // unknown. `at` moves along with it, so buckets must come in time order. One with nothing
        // known is skipped and leaves `at` alone, so the next gap covers it.
        const auto take = [&](const Bucket &bucket) {
            const Millis begin = std::max(bucket.start, from);
            const Millis end = std::min(bucket.start + table.width, to);
            if (end <= begin || bucket.known <= 0)
                return;
            append(stretches, Stretch{.from = at, .to = begin});
            // A bucket cut by the range counts the share it keeps.
            const double share = double(end - begin) / double(table.width);
            // With a quarter of a 60000 ms bucket in the range, 40000 ms known becomes 10000. At
            // least 1 ms stays, or rounding could turn a bucket with known time into an unknown
            // stretch. Min, max and last remain those of the whole bucket.
            Stretch stretch{.from = begin,
                            .to = end,
                            .known = std::max<Millis>(1, Millis(std::llround(double(bucket.known) * share))),
                            .on = Millis(std::llround(double(bucket.on) * share))};
            const bool totals = counter && view != CounterView::Value;
            stretch.min = totals ? bucket.tmin : bucket.vmin;
            stretch.max = totals ? bucket.tmax : bucket.vmax;
            stretch.last = totals ? bucket.tlast : bucket.vlast;
            if (counter && view == CounterView::RatePerMinute) {
                // Divided by the known time, not the bucket's width: a rise of 20 in 30000 known
                // ms is 40 a minute. The early return above rules out a division by zero.
                const double rate = (bucket.tlast - bucket.tmin) * double(schema::kMinuteMs) / double(bucket.known);
                stretch.min = stretch.max = stretch.last = rate;
            }
            // Not append(): buckets stay separate stretches even when their values agree.
            stretches.push_back(stretch);
            at = end;
        };
        // Starts at the bucket that holds `from` and stops short of `open`, so that the rebuilt
        // bucket is not taken twice.
        bindAll(buckets, {found->id, slot, schema::bucketStart(from, table.width), std::min(to, open)});
        if (buckets.exec()) {
            while (buckets.next()) {
                take(Bucket{.start = buckets.value(0).toLongLong(),
                            .known = buckets.value(1).toLongLong(),
                            .on = buckets.value(2).toLongLong(),
                            .vmin = buckets.value(3).toDouble(),
                            .vmax = buckets.value(4).toDouble(),
                            .vlast = buckets.value(5).toDouble(),
                            .tmin = buckets.value(6).toDouble(),
                            .tmax = buckets.value(7).toDouble(),
                            .tlast = buckets.value(8).toDouble()});
            }
        }
        buckets.finish();
        // Comes after the stored buckets because it is later than they are, and only if it
        // overlaps the range.
        if (seen > 0 && open < to && open + table.width > from)
            take(rebuild.open(found->id, slot, levelIndex, seen));
        append(stretches, Stretch{.from = at, .to = to});
    }
    return slice;
}

// Merges one ordered query per channel into a single run by time. When `visit` returns false the
// walk stops, and the result is still true; false means that the module is missing or a query
// failed.
bool HistoryReader::forEachChange(const QString &module, Millis from, Millis to,
                                  const std::function<bool(const Change &)> &visit, QString *why) const
{
    const auto found = findModule(module);
    if (!found) {
        if (why)
            *why = QStringLiteral("the file holds no module %1").arg(module);
        return false;
    }
    const auto failed = [why](const QSqlQuery &query) {
        if (why)
            *why = query.lastError().text();
        return false;
    };
    // One channel's place in the merge: `head` is its next row not yet visited, empty when the
    // query is used up, and `known` tells whether the last thing visited was a value.
    struct Cursor
    {
        QSqlQuery query;
        std::optional<Row> head;
        bool known = false;
    };
    std::vector<Cursor> cursors;
    cursors.reserve(kChannelCount);
    QSqlQuery before(database());
    before.prepare(QStringLiteral("SELECT at, value, total FROM changes WHERE module = ? AND slot = ?"
                                  " AND at < ? ORDER BY at DESC LIMIT 1"));
    for (int slot = 0; slot < kChannelCount; ++slot) {
        Cursor &cursor = cursors.emplace_back(Cursor{QSqlQuery(database()), std::nullopt});
        cursor.query.setForwardOnly(true);
        cursor.query.prepare(QStringLiteral("SELECT at, value, total FROM changes WHERE module = ? AND slot = ?"
                                            " AND at >= ? AND at < ? ORDER BY at"));
        bindAll(cursor.query, {found->id, slot, from, to});
        if (!cursor.query.exec())
            return failed(cursor.query);
        if (cursor.query.next())
            cursor.head = rowOf(cursor.query);
        bindAll(before, {found->id, slot, from});
        if (!before.exec())
            return failed(before);
        // The channel's value at `from`, unless a change says it then; none
        // when the writer knew nothing after `from` (a program killed before
        // it could say so).
        if (before.next() && (!cursor.head || cursor.head->at > from)) {
            const Row row = rowOf(before);
            cursor.known = row.known && found->seen > from;
            // These values are visited at `from`, ahead of the rows in the range, so the time
            // order holds.
            if (cursor.known && !visit(Change{.at = from, .slot = slot, .known = true, .value = row.value,
                                          .total = row.total}))
                return true;
        }
        before.finish();
    }
    for (;;) {
        Cursor *first = nullptr;
        int firstSlot = 0;
        for (int slot = 0; slot < kChannelCount; ++slot) {
            Cursor &cursor = cursors[std::size_t(slot)];
            // The strict comparison lets the lower slot go first when times are equal: slots 0 and
            // 27 both changing at 5000 are visited in that order.
            if (cursor.head && (!first || cursor.head->at < first->head->at))
                first = &cursor, firstSlot = slot;
        }
        if (!first)
            break;
        // Copied, because `head` is cleared and refilled below. Only the cursor just visited moves
        // on; the others keep their heads.
        const Row row = *first->head;
        first->known = row.known;
        if (!visit(Change{.at = row.at, .slot = firstSlot, .known = row.known, .value = row.value,
                          .total = row.total}))
            return true;
        first->head.reset();
        if (first->query.next())
            first->head = rowOf(first->query);
    }
    // Nothing is known past the time the writer last knew of (a program
    // killed before it could say so).
    if (found->seen >= from && found->seen < to) {
        for (int slot = 0; slot < kChannelCount; ++slot) {
            if (cursors[std::size_t(slot)].known
                && !visit(Change{.at = found->seen, .slot = slot, .known = false}))
                return true;
        }
    }
    return true;
}

} // namespace history
