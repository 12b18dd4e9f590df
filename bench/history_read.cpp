// Reading a module's busiest day of history back, as the History window
// does, against bare SQLite queries of the same rows.
//
//   history_read [--rounds N] [--columns N]
//
// 1. A day of 1 Hz changes on all 36 channels of one module (some 3.1
//    million changes) is written through the store into a new file under
//    /var/tmp (on the disk): how long that took, and the file's size, which
//    is the size of a module-day at its busiest.
// 2. read() of the whole day at N columns (1,000): the level it chose, its
//    rows, and its time; the floor: the same statements stepped bare, the
//    columns read() uses fetched from every row and nothing built.
// 3. read() of one hour (the day's 13th) at N columns, and its floor.
// 4. The bare query of all the day's changes, which a level spares.
// Each timing is the median of the rounds, with the least beside it.
#include "Bench.h"
#include "HistoryDay.h"
#include "HistoryReader.h"
#include "HistorySchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr const char *kUsage = "usage: history_read [--rounds N] [--columns N]\n"
                               "  --rounds N   timings of each read (7)\n"
                               "  --columns N  pixel columns a read is for (1000)\n";

using history::Millis;

struct Timing
{
    double median = 0;
    double least = 0;
};

Timing timed(long long rounds, const std::function<void()> &run)
{
    std::vector<double> ms;
    run(); // the file's pages in the cache, as for any read after the first
    for (long long n = 0; n < rounds; ++n) {
        const std::int64_t start = bench::nowNs();
        run();
        ms.push_back(double(bench::nowNs() - start) / 1e6);
    }
    return {bench::median(ms), bench::percentile(ms, 0)};
}

// Steps the statement through every row, fetching each column: the least a
// read of those rows costs through Qt SQL.
qint64 stepBare(QSqlQuery &query, int columns)
{
    qint64 rows = 0;
    double sink = 0;
    while (query.next()) {
        for (int c = 0; c < columns; ++c)
            sink += query.value(c).toDouble();
        ++rows;
    }
    query.finish();
    return sink == -1 ? 0 : rows;
}

// The statements read() makes at the level, bare: per channel, the range.
qint64 bareLevel(QSqlDatabase &db, qint64 module, history::Level level, Millis from, Millis to)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    qint64 rows = 0;
    if (level == history::Level::Changes) {
        query.prepare(QStringLiteral("SELECT at, value, total FROM changes WHERE module = ? AND slot = ?"
                                     " AND at >= ? AND at < ? ORDER BY at"));
    } else {
        query.prepare(QStringLiteral("SELECT start, known, on_ms, vmin, vmax, vlast, tmin, tmax, tlast FROM %1"
                                     " WHERE module = ? AND slot = ? AND start >= ? AND start < ? ORDER BY start")
                          .arg(QLatin1String(level == history::Level::Minutes ? "minutes" : "hours")));
    }
    for (int slot = 0; slot < history::kChannelCount; ++slot) {
        query.addBindValue(module);
        query.addBindValue(slot);
        query.addBindValue(qint64(from));
        query.addBindValue(qint64(to));
        query.exec();
        // The columns read() takes: a bucket's start, known and on time and
        // the three values of its view.
        rows += stepBare(query, level == history::Level::Changes ? 3 : 6);
    }
    return rows;
}

const char *levelName(history::Level level)
{
    switch (level) {
    case history::Level::Changes:
        return "changes";
    case history::Level::Minutes:
        return "minutes";
    case history::Level::Hours:
        return "hours";
    }
    return "";
}

qint64 stretches(const history::HistorySlice &slice)
{
    qint64 count = 0;
    for (const auto &channel : slice.channels)
        count += qint64(channel.size());
    return count;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    long long rounds = 7;
    long long columns = 1000;
    bench::readOptions(argc, argv, kUsage, {{"--rounds", &rounds}, {"--columns", &columns}});

    std::printf("History: a module's busiest day read back\n%s\n\n", bench::machine().c_str());
    QDir("/var/tmp").mkpath(QStringLiteral("."));
    QTemporaryDir dir(QStringLiteral("/var/tmp/mirad-history-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "history_read: cannot make a folder under /var/tmp\n");
        return 1;
    }
    const QString file = dir.filePath(QStringLiteral("history.db"));
    const bench::HistoryDay day;

    const std::int64_t writeStart = bench::nowNs();
    if (QString why = bench::writeHistoryDay(file, day); !why.isEmpty()) {
        std::fprintf(stderr, "history_read: %s\n", qPrintable(why));
        return 1;
    }
    const double writeSeconds = double(bench::nowNs() - writeStart) / 1e9;

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) {
        std::fprintf(stderr, "history_read: cannot open the file bare\n");
        return 1;
    }
    QSqlQuery count(db);
    const auto countOf = [&](const char *table) {
        count.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)));
        count.next();
        const qint64 n = count.value(0).toLongLong();
        count.finish();
        return n;
    };
    const qint64 changes = countOf("changes");
    const qint64 minutes = countOf("minutes");
    const qint64 hours = countOf("hours");
    const qint64 bytes = QFileInfo(file).size() + QFileInfo(file + QStringLiteral("-wal")).size();
    std::printf("The day written through the store: %.1f s (%.0f changes a second)\n", writeSeconds,
                double(changes) / writeSeconds);
    std::printf("  rows: %lld changes, %lld minutes, %lld hours\n", changes, minutes, hours);
    std::printf("  file: %.1f MiB per module-day at its busiest (%.1f bytes a change)\n\n",
                double(bytes) / 1048576.0, double(bytes) / double(changes));

    QString why;
    const auto reader = history::HistoryReader::open(file, &why);
    if (!reader) {
        std::fprintf(stderr, "history_read: %s\n", qPrintable(why));
        return 1;
    }
    count.exec(QStringLiteral("SELECT id FROM modules WHERE name = 'bench'"));
    count.next();
    const qint64 module = count.value(0).toLongLong();
    count.finish();
    std::array<history::CounterView, history::kChannelsPerGroup> views{};
    for (std::size_t n = 0; n < views.size(); ++n)
        views[n] = history::CounterView(n % 3);

    struct Range
    {
        const char *name;
        Millis from;
        Millis to;
    };
    const Range ranges[] = {
        {"the whole day", day.start, day.start + day.length},
        {"one hour", day.start + 12 * history::schema::kHourMs, day.start + 13 * history::schema::kHourMs},
    };
    std::printf("%-14s %-8s %9s %10s %12s %12s %7s\n", "read", "level", "rows", "stretches", "read() ms",
                "floor ms", "ratio");
    for (const Range &range : ranges) {
        const history::Level level = reader->levelFor(day.module, range.from, range.to, int(columns));
        history::HistorySlice slice;
        const Timing read = timed(rounds, [&] { slice = reader->read(day.module, range.from, range.to, int(columns), views); });
        qint64 rows = 0;
        const Timing floor = timed(rounds, [&] { rows = bareLevel(db, module, level, range.from, range.to); });
        std::printf("%-14s %-8s %9lld %10lld %7.1f (%4.1f) %7.1f (%4.1f) %6.2fx\n", range.name, levelName(level), rows,
                    stretches(slice), read.median, read.least, floor.median, floor.least, read.median / floor.median);
    }
    qint64 all = 0;
    const Timing bare = timed(std::min<long long>(rounds, 3), [&] {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT at, value, total FROM changes WHERE module = ?"));
        query.addBindValue(module);
        query.exec();
        all = stepBare(query, 3);
    });
    std::printf("%-14s %-8s %9lld %10s %12s %7.1f (%4.1f)\n", "all changes", "bare", all, "", "", bare.median, bare.least);
    std::printf("\nThe window's goal: a day shown within 200 ms.\n");
    return 0;
}
