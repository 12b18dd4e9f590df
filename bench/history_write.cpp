// Recording a plant's history: what the store costs per change, against the
// same changes given to a sink that keeps nothing, and against bare SQLite
// writing the same rows.
//
//   history_write [--modules N] [--seconds N] [--rounds N] [--fast] [--aged N]
//
// N modules (100) whose twelve inputs all flip and whose twelve counters all
// count once a second, their outputs known and still, as a gateway of that
// many modules hears them: module k's changes come k/N of a second into each
// second, from a timer on the event loop. Each run is a process of its own,
// so that its peak memory is its own:
//   sink   the changes made and given to a function that only sums them: the
//          program without a history;
//   store  the changes recorded through a HistoryStore into a new file under
//          /var/tmp (on the disk), its writer thread and all;
//   bare   (where SQLite's headers are installed) the same rows written
//          bare through SQLite's prepared statements on the loop's thread:
//          each change's row into `recent`, in one transaction a second, and
//          once a minute every known channel's closed minute (once an hour
//          its hour) and the minute's rows moved into `changes`.
// For each: CPU time (user + system, every thread, from getrusage) per 1,000
// changes, the loop thread's share of it, and the peak resident memory
// (ru_maxrss); the median of the rounds. The first two seconds (the file
// made, the modules named, each channel's first row) are left out of the CPU
// time, the store's close is in it.
//
// --fast feeds the seconds as fast as the store takes them, on a clock of its
// own (a generator writing a day): the store commits once a real second, so
// its summaries are written once for many seconds and the figure is the
// store's throughput, not what a program at real pace pays.
//
// --aged N (default 600) first writes N seconds of the same changes into the
// file, fast, ending just before the run (not measured): a file that has
// been recording a while, each channel's rows on pages of their own, costs
// more a second than a new one, whose channels share pages.
#include "Bench.h"
#include "HistorySchema.h"
#include "HistoryStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#ifdef HISTORY_WRITE_BARE
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr const char *kUsage = "usage: history_write [--modules N] [--seconds N] [--rounds N] [--fast]\n"
                               "  --modules N  modules recorded (100)\n"
                               "  --seconds N  seconds of changes fed (at least 3), at real pace unless --fast (20)\n"
                               "  --rounds N   runs of each kind; the median is shown (3)\n"
                               "  --fast       as fast as the store takes them, on a clock of its own\n"
                               "  --aged N     the file first given N seconds of changes, not measured (600)\n";

using history::Millis;
using protocol::Group;

constexpr int kChannels = history::kChannelsPerGroup;
constexpr Millis kSecond = 1000;

struct Options
{
    long long modules = 100;
    long long seconds = 20;
    bool fast = false;
    long long aged = 600;
};

// What one run measured.
struct Figures
{
    double cpuNs = 0;
    double loopCpuNs = 0;
    double changes = 0;
    double peakKiB = 0;
};

QString moduleName(long long k)
{
    return QStringLiteral("module-%1").arg(k, 3, 10, QLatin1Char('0'));
}

// Where the changes go: record(module, group, channel, at, value, total), as
// HistoryStore::record takes them.
using Sink = std::function<void(const QString &, Group, int, Millis, double, double)>;

// Module k's changes of second `second`: every input flipped, every counter
// one on (counter n counting n + 1 a second); the outputs given once, at the
// first second, and still after that.
qint64 feedModule(const Sink &sink, const QString &module, long long k, qint64 second, Millis at)
{
    qint64 changes = 0;
    if (second == 0) {
        for (int n = 0; n < kChannels; ++n, ++changes)
            sink(module, Group::Output, n, at, double((n + k) % 2), 0);
    }
    for (int n = 0; n < kChannels; ++n, ++changes)
        sink(module, Group::Input, n, at, double((second + n + k) % 2), 0);
    for (int n = 0; n < kChannels; ++n, ++changes) {
        const qint64 total = second * (n + 1);
        sink(module, Group::Counter, n, at, double(total % 100'000), double(total));
    }
    return changes;
}

Millis wallMillis()
{
    return Millis(QDateTime::currentMSecsSinceEpoch());
}

// The clock a run's changes are stamped with: the wall clock at real pace,
// else the simulated one, which the feeder moves on.
struct RunClock
{
    bool fast = false;
    std::atomic<Millis> simulated{1'798'934'400'000}; // midnight UTC of 2027-01-03

    Millis now() const { return fast ? simulated.load() : wallMillis(); }
};

// The figures are taken from the start of this second on: the first ones
// open the file, name the modules and give every channel its first row,
// which a program pays once.
constexpr qint64 kWarmUpSeconds = 2;

double rusageNs(const rusage &usage)
{
    const auto ns = [](const timeval &t) { return double(t.tv_sec) * 1e9 + double(t.tv_usec) * 1e3; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// The process's CPU time and the loop thread's, from when start() is called.
struct Meter
{
    rusage before{};
    std::int64_t loopBefore = 0;
    qint64 changesBefore = 0;

    Meter() { start(0); }
    void start(qint64 changes)
    {
        ::getrusage(RUSAGE_SELF, &before);
        loopBefore = bench::threadCpuNs();
        changesBefore = changes;
    }
};

// Feeds the seconds: at real pace on the event loop (module k k/N of a second
// into each second), or, with --fast, all at once on the simulated clock
// of `clock`, waiting for `room` whenever it says no. `each` runs once a second
// of changes, after them.
qint64 feed(const Options &options, const Sink &sink, RunClock &clock, Meter &meter,
            const std::function<bool()> &room = [] { return true; },
            const std::function<void(Millis)> &each = [](Millis) {})
{
    std::vector<QString> names;
    for (long long k = 0; k < options.modules; ++k)
        names.push_back(moduleName(k));
    qint64 changes = 0;
    const Millis start = clock.now();
    if (options.fast) {
        for (qint64 second = 0; second < options.seconds; ++second) {
            if (second == kWarmUpSeconds)
                meter.start(changes);
            for (long long k = 0; k < options.modules; ++k) {
                const Millis at = start + second * kSecond + k * kSecond / options.modules;
                clock.simulated = at;
                changes += feedModule(sink, names[std::size_t(k)], k, second, at);
            }
            each(clock.now());
            QCoreApplication::processEvents();
            while (!room())
                QThread::usleep(200);
        }
        return changes;
    }
    // Every 10 ms, the modules whose turn has come.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QElapsedTimer elapsed;
    const qint64 total = options.seconds * options.modules;
    qint64 fed = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 due = std::min(total, elapsed.elapsed() * options.modules / kSecond + 1);
        for (; fed < due; ++fed) {
            const qint64 second = fed / options.modules;
            const long long k = fed % options.modules;
            if (k == 0 && second == kWarmUpSeconds)
                meter.start(changes);
            changes += feedModule(sink, names[std::size_t(k)], k, second, clock.now());
            if (k + 1 == options.modules)
                each(clock.now());
        }
        if (fed == total)
            QCoreApplication::quit();
    });
    elapsed.start();
    timer.start();
    QCoreApplication::exec();
    return changes;
}

// Runs `work` (which returns the changes it fed, and starts the meter when
// warmed up) and measures it.
Figures measure(const std::function<qint64(Meter &)> &work)
{
    Meter meter;
    const qint64 changes = work(meter);
    const std::int64_t loopAfter = bench::threadCpuNs();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    return Figures{.cpuNs = rusageNs(after) - rusageNs(meter.before),
                   .loopCpuNs = double(loopAfter - meter.loopBefore),
                   .changes = double(changes - meter.changesBefore),
                   .peakKiB = double(after.ru_maxrss)};
}

Figures runSink(const Options &options)
{
    RunClock clock{.fast = options.fast};
    double sum = 0;
    const Sink sink = [&sum](const QString &module, Group group, int channel, Millis at, double value,
                             double total) {
        sum += double(module.size() + int(group) + channel) + double(at % 7) + value + total;
    };
    Figures figures = measure([&](Meter &meter) { return feed(options, sink, clock, meter); });
    if (sum == -1)
        std::printf("\n");
    return figures;
}

QString temporaryFolder(QTemporaryDir &dir)
{
    if (!dir.isValid()) {
        std::fprintf(stderr, "history_write: cannot make a folder under /var/tmp\n");
        std::exit(1);
    }
    return dir.path();
}

// Opens a store on the file and feeds it the seconds of `options`, never
// faster than it takes them; the changes fed, and (in *dropped) the ones it
// dropped.
qint64 feedStore(const QString &file, const Options &options, RunClock &clock, Meter &meter,
                 quint64 *dropped = nullptr)
{
    history::HistoryStore store([&clock] { return clock.now(); });
    if (QString why = store.open(file); !why.isEmpty()) {
        std::fprintf(stderr, "history_write: %s\n", qPrintable(why));
        std::exit(1);
    }
    const Sink sink = [&store](const QString &module, Group group, int channel, Millis at, double value,
                               double total) { store.record(module, group, channel, at, value, total); };
    const qint64 changes = feed(options, sink, clock, meter,
                                [&store] { return !store.backedUp(); });
    if (dropped)
        *dropped = store.dropped();
    return changes;
}

// Gives the file `options.aged` seconds of the changes, fast, on a clock that
// ends where the run's starts.
void age(const QString &file, const Options &options)
{
    if (options.aged <= 0)
        return;
    RunClock clock{.fast = true};
    const Millis end = options.fast ? clock.simulated.load() : wallMillis();
    clock.simulated = end - options.aged * kSecond - kSecond;
    Meter unused;
    feedStore(file, Options{.modules = options.modules, .seconds = options.aged, .fast = true}, clock, unused);
}

// A run's own history file, on the disk (under /var/tmp), aged as the
// options say; it goes with the run.
struct RunFile
{
    explicit RunFile(const Options &options) : path(temporaryFolder(dir) + QStringLiteral("/history.sqlite"))
    {
        age(path, options);
    }

    static QString folderTemplate()
    {
        QDir("/var/tmp").mkpath(QStringLiteral("."));
        return QStringLiteral("/var/tmp/mirad-history-write-XXXXXX");
    }

    QTemporaryDir dir{folderTemplate()};
    QString path;
};

Figures runStore(const Options &options)
{
    const RunFile run(options);
    const QString &file = run.path;
    RunClock clock{.fast = options.fast};
    quint64 dropped = 0;
    Figures figures = measure([&](Meter &meter) { return feedStore(file, options, clock, meter, &dropped); });
    if (dropped > 0)
        std::fprintf(stderr, "history_write: the store dropped %llu changes\n", static_cast<unsigned long long>(dropped));
    return figures;
}

#ifdef HISTORY_WRITE_BARE
// The same rows as the store writes them, bare: each change's row as it
// comes into `recent`, a commit a second, and once a minute, in that
// second's transaction, each known channel's minute that closed (and hour)
// and the minute's rows moved into `changes`.
class BareWriter
{
public:
    bool open(const QString &file)
    {
        // The file and its tables as the store makes them.
        {
            history::HistoryStore store;
            if (QString why = store.open(file); !why.isEmpty()) {
                std::fprintf(stderr, "history_write: %s\n", qPrintable(why));
                return false;
            }
        }
        if (::sqlite3_open(file.toLocal8Bit().constData(), &m_db) != SQLITE_OK)
            return false;
        for (const char *sql : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "BEGIN"})
            ::sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
        const auto prepare = [this](const char *sql, sqlite3_stmt **statement) {
            return ::sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr) == SQLITE_OK;
        };
        return prepare("INSERT OR IGNORE INTO modules (id, name) VALUES (?, ?)", &m_module)
               && prepare("INSERT OR REPLACE INTO recent (module, slot, at, value, total) VALUES (?, ?, ?, ?, ?)",
                          &m_change)
               && prepare("INSERT OR REPLACE INTO minutes VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", &m_bucket[0])
               && prepare("INSERT OR REPLACE INTO hours VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", &m_bucket[1]);
    }

    ~BareWriter()
    {
        ::sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        for (sqlite3_stmt *statement : {m_module, m_change, m_bucket[0], m_bucket[1]})
            ::sqlite3_finalize(statement);
        ::sqlite3_close(m_db);
    }

    void record(const QString &module, Group group, int channel, Millis at, double value, double total)
    {
        auto found = m_ids.constFind(module);
        if (found == m_ids.constEnd()) {
            found = m_ids.insert(module, m_ids.size() + 1);
            const QByteArray name = module.toUtf8();
            ::sqlite3_bind_int64(m_module, 1, *found);
            ::sqlite3_bind_text(m_module, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            step(m_module);
            m_known.resize(m_ids.size() * history::kChannelCount);
        }
        const int slot = history::slot(group, channel);
        ::sqlite3_bind_int64(m_change, 1, *found);
        ::sqlite3_bind_int(m_change, 2, slot);
        ::sqlite3_bind_int64(m_change, 3, at);
        ::sqlite3_bind_int64(m_change, 4, qint64(value));
        if (group == Group::Counter)
            ::sqlite3_bind_int64(m_change, 5, qint64(total));
        else
            ::sqlite3_bind_null(m_change, 5);
        step(m_change);
        Known &known = m_known[std::size_t((*found - 1) * history::kChannelCount + slot)];
        known.known = true;
        known.value = value;
        known.total = total;
    }

    // The second's commit, after the summaries that closed and the move.
    void commit(Millis now)
    {
        const Millis minute = now / 60'000;
        if (m_minute != 0 && minute != m_minute) {
            writeBuckets(now - 60'000, now / 3'600'000 != (now - 60'000) / 3'600'000);
            for (const char *sql : history::schema::kMoveRecent)
                ::sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
        }
        m_minute = minute;
        ::sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        ::sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
    }

private:
    void writeBuckets(Millis now, bool hours)
    {
        for (std::size_t n = 0; n < m_known.size(); ++n) {
            const Known &known = m_known[n];
            if (!known.known)
                continue;
            for (int level = 0; level < (hours ? 2 : 1); ++level) {
                const Millis width = level == 0 ? 60'000 : 3'600'000;
                sqlite3_stmt *bucket = m_bucket[level];
                int column = 1;
                ::sqlite3_bind_int64(bucket, column++, qint64(n) / history::kChannelCount + 1);
                ::sqlite3_bind_int(bucket, column++, int(n % history::kChannelCount));
                ::sqlite3_bind_int64(bucket, column++, now / width * width);
                ::sqlite3_bind_int64(bucket, column++, now % width);
                ::sqlite3_bind_int64(bucket, column++, known.value != 0 ? now % width : 0);
                ::sqlite3_bind_int64(bucket, column++, 1 + now % width / kSecond);
                for (const double value : {known.value, known.value, known.value, known.total, known.total, known.total})
                    ::sqlite3_bind_int64(bucket, column++, qint64(value));
                step(bucket);
            }
        }
    }

    struct Known
    {
        bool known = false;
        double value = 0;
        double total = 0;
    };

    static void step(sqlite3_stmt *statement)
    {
        ::sqlite3_step(statement);
        ::sqlite3_reset(statement);
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_module = nullptr;
    sqlite3_stmt *m_change = nullptr;
    sqlite3_stmt *m_bucket[2] = {};
    Millis m_minute = 0;
    QHash<QString, qint64> m_ids;
    std::vector<Known> m_known;
};

Figures runBare(const Options &options)
{
    const RunFile run(options);
    const QString &file = run.path;
    RunClock clock{.fast = options.fast};
    return measure([&](Meter &meter) {
        BareWriter writer;
        if (!writer.open(file)) {
            std::fprintf(stderr, "history_write: cannot write the file bare\n");
            std::exit(1);
        }
        const Sink sink = [&writer](const QString &module, Group group, int channel, Millis at, double value,
                                    double total) { writer.record(module, group, channel, at, value, total); };
        // The bare writer keeps up by itself: it commits once a second of
        // changes, as the store does once a real second.
        return feed(options, sink, clock, meter, [] { return true; }, [&writer](Millis now) { writer.commit(now); });
    });
}
#endif

// A run of one kind in a process of its own: its figures on one line.
int runChild(const Options &options, const char *kind)
{
    Figures figures;
    if (std::strcmp(kind, "sink") == 0)
        figures = runSink(options);
    else if (std::strcmp(kind, "store") == 0)
        figures = runStore(options);
#ifdef HISTORY_WRITE_BARE
    else if (std::strcmp(kind, "bare") == 0)
        figures = runBare(options);
#endif
    else
        return 2;
    std::printf("%.0f %.0f %.0f %.0f\n", figures.cpuNs, figures.loopCpuNs, figures.changes, figures.peakKiB);
    return 0;
}

std::optional<Figures> runInChild(const char *program, const Options &options, const char *kind)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--modules"), QString::number(options.modules), QStringLiteral("--seconds"),
                          QString::number(options.seconds), QStringLiteral("--run"), QString::fromLatin1(kind)};
    if (options.fast)
        arguments << QStringLiteral("--fast");
    arguments << QStringLiteral("--aged") << QString::number(options.aged);
    child.start(QString::fromLocal8Bit(program), arguments);
    // A benchmark's parent has nothing else to do.
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return std::nullopt;
    Figures figures;
    const QByteArray line = child.readAllStandardOutput().trimmed();
    if (std::sscanf(line.constData(), "%lf %lf %lf %lf", &figures.cpuNs, &figures.loopCpuNs, &figures.changes,
                    &figures.peakKiB)
        != 4)
        return std::nullopt;
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    // --run KIND and --fast are taken out here; the rest are numbers.
    const char *run = nullptr;
    Options options;
    std::vector<char *> numeric{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--run") == 0 && i + 1 < argc)
            run = argv[++i];
        else if (std::strcmp(argv[i], "--fast") == 0)
            options.fast = true;
        else
            numeric.push_back(argv[i]);
    }
    long long rounds = 3;
    bench::readOptions(int(numeric.size()), numeric.data(), kUsage,
                       {{"--modules", &options.modules}, {"--seconds", &options.seconds, kWarmUpSeconds + 1}, {"--rounds", &rounds}, {"--aged", &options.aged, 0}});
    QCoreApplication application(argc, argv);
    if (run)
        return runChild(options, run);

    std::printf("History: %lld modules recorded, every input flipping and every counter counting once a second, "
                "%lld s %s, into a file already given %lld s of them\n%s\n\n",
                options.modules, options.seconds, options.fast ? "as fast as the store takes them" : "at real pace",
                options.aged, bench::machine().c_str());
    struct Kind
    {
        const char *name;
        const char *what;
    };
    std::vector<Kind> kinds{{"sink", "no history (a sink that sums)"}, {"store", "HistoryStore"}};
#ifdef HISTORY_WRITE_BARE
    kinds.push_back({"bare", "bare SQLite, the same rows"});
#endif
    std::printf("%-32s %14s %14s %12s %11s\n", "", "CPU us/1000", "of it, loop", "peak MiB", "changes");
    std::vector<Figures> medians;
    for (const Kind &kind : kinds) {
        std::vector<double> cpu, loop, peak, changes;
        for (long long round = 0; round < rounds; ++round) {
            const auto figures = runInChild(argv[0], options, kind.name);
            if (!figures) {
                std::fprintf(stderr, "history_write: the %s run failed\n", kind.name);
                return 1;
            }
            // Nanoseconds per change are microseconds per 1,000.
            cpu.push_back(figures->cpuNs / figures->changes);
            loop.push_back(figures->loopCpuNs / figures->changes);
            peak.push_back(figures->peakKiB / 1024);
            changes.push_back(figures->changes);
        }
        const Figures median{.cpuNs = bench::median(cpu), .loopCpuNs = bench::median(loop),
                             .changes = bench::median(changes), .peakKiB = bench::median(peak)};
        medians.push_back(median);
        std::printf("%-32s %14.1f %14.1f %12.1f %11.0f\n", kind.what, median.cpuNs, median.loopCpuNs,
                    median.peakKiB, median.changes);
    }
    const Figures &sink = medians[0], &store = medians[1];
    std::printf("\n  the store against no history: CPU +%.1f us per 1,000 changes (%.2fx), peak memory +%.1f MiB "
                "(%.2fx)\n",
                store.cpuNs - sink.cpuNs, store.cpuNs / sink.cpuNs, store.peakKiB - sink.peakKiB,
                store.peakKiB / sink.peakKiB);
#ifdef HISTORY_WRITE_BARE
    const Figures &bare = medians[2];
    std::printf("  the store's own cost against bare SQLite's for the same rows: %.2fx (%.1f against %.1f us per "
                "1,000 changes, the sink's taken off both)\n",
                (store.cpuNs - sink.cpuNs) / (bare.cpuNs - sink.cpuNs), store.cpuNs - sink.cpuNs,
                bare.cpuNs - sink.cpuNs);
#endif
    const double perSecond = double(options.modules) * 2 * kChannels;
    std::printf("  at %.0f changes a second the store takes %.2f %% of a core\n", perSecond,
                (store.cpuNs - sink.cpuNs) * perSecond / 1e7);
    return 0;
}
