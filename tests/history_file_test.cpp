// The history file on the disk: a file or folder others may write refused,
// rows older than the days kept and past the size kept removed oldest first,
// a disk that fills told once while the store goes on, and a writer killed
// mid-write whose file reopens with what it committed.
#include "HistoryFiles.h"

#include "FileModes.h"
#include "NamedCases.h"
#include "Wait.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace historytest;
using history::Level;
using history::slot;

const QString kModule = QStringLiteral("m");

struct PlaceCase
{
    const char *name;
    // Makes the place in the scratch folder; returns the file to open.
    std::function<QString(const QString &dir)> make;
    // Empty: opened; else a word the refusal holds.
    QString refusal;
};

void PrintTo(const PlaceCase &test, std::ostream *os)
{
    *os << test.name;
}

QString folderWithMode(const QString &dir, mode_t mode)
{
    const QString folder = dir + QStringLiteral("/history");
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    ::chmod(QFile::encodeName(folder).constData(), mode);
    return folder + QStringLiteral("/history.db");
}

QString fileWithMode(const QString &dir, mode_t mode)
{
    const QString file = dir + QStringLiteral("/history.db");
    QFile(file).open(QIODevice::WriteOnly);
    ::chmod(QFile::encodeName(file).constData(), mode);
    return file;
}

const PlaceCase kPlaceCases[] = {
    {"ANewFileInAFolderMadeForIt", [](const QString &dir) { return dir + QStringLiteral("/a/b/history.db"); }, {}},
    {"AFileOnlyItsOwnerMayWrite", [](const QString &dir) { return fileWithMode(dir, 0640); }, {}},
    {"AFileTheGroupMayWrite", [](const QString &dir) { return fileWithMode(dir, 0660); },
     QStringLiteral("other users may write")},
    {"AFileAnyoneMayWrite", [](const QString &dir) { return fileWithMode(dir, 0666); },
     QStringLiteral("other users may write")},
    {"AFolderAnyoneMayWriteIn", [](const QString &dir) { return folderWithMode(dir, 0777); },
     QStringLiteral("other users may write in the folder")},
    {"AStickyFolderAsTmp", [](const QString &dir) { return folderWithMode(dir, 01777); },
     QStringLiteral("other users may write in the folder")},
    {"ASymbolicLinkUnderTheName",
     [](const QString &dir) {
         const QString file = dir + QStringLiteral("/history.db");
         QFile::link(dir + QStringLiteral("/elsewhere.db"), file);
         return file;
     },
     QStringLiteral("symbolic link")},
    {"AFolderUnderTheName",
     [](const QString &dir) {
         ::mkdir(QFile::encodeName(dir + QStringLiteral("/history.db")).constData(), 0700);
         return dir + QStringLiteral("/history.db");
     },
     QStringLiteral("Is a directory")},
    {"AFileNoHistoryFile",
     [](const QString &dir) {
         const QString file = fileWithMode(dir, 0600);
         QFile text(file);
         text.open(QIODevice::WriteOnly);
         text.write(QByteArray(4096, 'x'));
         return file;
     },
     QStringLiteral("not a database")},
};

using HistoryPlaceTest = cases::Test<PlaceCase, HistoryFileTest>;

TEST_P(HistoryPlaceTest, OnlyAFileAndFolderOfItsOwnAreWritten)
{
    const ScopedUmask umask(0022);
    const QString file = GetParam().make(m_dir.path());
    const QFileInfo before(file);
    history::HistoryStore store;
    const QString why = store.open(file);
    if (GetParam().refusal.isEmpty()) {
        EXPECT_EQ(why, QString());
        EXPECT_TRUE(store.isOpen());
        // Made for its owner and group to read, whatever the mask allows.
        EXPECT_EQ(modeOf(file), 0640);
    } else {
        EXPECT_TRUE(why.contains(GetParam().refusal)) << why.toStdString();
        EXPECT_FALSE(store.isOpen());
        // A refused file is as it was: nothing written into it.
        EXPECT_EQ(QFileInfo(file).size(), before.size());
        store.record(kModule, Group::Input, 0, kT0, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, HistoryPlaceTest, testing::ValuesIn(kPlaceCases), cases::byName);

TEST_F(HistoryFileTest, RowsOlderThanTheDaysKeptGoAndEachChannelsValueThenStays)
{
    const Millis now = kT0 + 200 * kDay;
    const Millis cutoff = now - 30 * kDay; // an hour's start
    write(
        [&](history::HistoryStore &store) {
            store.record(kModule, Group::Input, 0, now - 100 * kDay, 1);
            store.record(kModule, Group::Input, 0, now - 100 * kDay + kMinute, 0);
            store.record(kModule, Group::Output, 4, now - 40 * kDay, 1);
            store.record(kModule, Group::Counter, 1, now - 10 * kDay, 7, 70);
        },
        now, history::HistoryLimits{.days = 30});
    const auto read = reader();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->extent(kModule).first, cutoff);
    int older = 0;
    read->forEachChange(kModule, 0, cutoff, [&](const history::HistoryReader::Change &) { return ++older, true; });
    EXPECT_EQ(older, 0);
    // Output 4 was on since before the cutoff: it still reads on from it.
    const auto slice = read->read(kModule, cutoff - kHour, cutoff + kHour, Level::Changes, kValues);
    const auto &output = slice.channels[slot(Group::Output, 4)];
    ASSERT_EQ(output.size(), 2u);
    EXPECT_TRUE(output[0].unknown());
    EXPECT_EQ(output[1].from, cutoff);
    EXPECT_EQ(output[1].last, 1);
    // The input was off at the cutoff, and off after it.
    EXPECT_EQ(slice.channels[slot(Group::Input, 0)].back().last, 0);
    // The summaries go with the rows.
    const auto old = read->read(kModule, now - 101 * kDay, cutoff, Level::Hours, kValues);
    for (const auto &stretches : old.channels) {
        ASSERT_EQ(stretches.size(), 1u);
        EXPECT_TRUE(stretches[0].unknown());
    }
    const auto counter = read->read(kModule, now - 10 * kDay, now, Level::Changes, kValues);
    EXPECT_EQ(counter.channels[slot(Group::Counter, 1)].front().last, 7);
}

TEST_F(HistoryFileTest, PastTheSizeKeptTheOldestRowsGoFirst)
{
    constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
    constexpr Millis kSpan = 4 * kHour;
    write(
        [&](history::HistoryStore &store) {
            // All 36 channels change every second: some 20 MiB of rows.
            floodEverySecond(store, kModule, kT0, kT0 + kSpan,
                             [](double second) { return double(int(second + 1) % 2); });
        },
        kT0 + kSpan, history::HistoryLimits{.maxBytes = kMaxBytes});
    EXPECT_FALSE(QFileInfo::exists(path() + QStringLiteral("-wal"))) << "the journal goes with the last close";
    EXPECT_LE(QFileInfo(path()).size(), kMaxBytes);
    RecordProperty("file_bytes", int(QFileInfo(path()).size()));
    const auto read = reader();
    ASSERT_TRUE(read);
    const auto [first, last] = read->extent(kModule);
    EXPECT_GT(first, kT0 + kHour) << "the oldest rows went";
    EXPECT_EQ(last, kT0 + kSpan);
    // The newest are whole: the last minute's every change of counter 5.
    int changes = 0;
    read->forEachChange(kModule, kT0 + kSpan - kMinute, kT0 + kSpan, [&](const history::HistoryReader::Change &change) {
        if (change.slot == slot(Group::Counter, 5) && change.known)
            ++changes;
        return true;
    });
    EXPECT_EQ(changes, 60);
}

TEST_F(HistoryFileTest, AWriterThatCannotKeepUpDropsTheNewestAndTheFileSaysSo)
{
    FakeClock clock(kT0);
    auto owned = std::make_unique<history::HistoryStore>(clock.clock());
    history::HistoryStore &store = *owned;
    ASSERT_EQ(store.open(path()), QString());
    QSignalSpy failed(&store, &history::HistoryStore::failed);
    QSignalSpy committed(&store, &history::HistoryStore::committed);
    store.record(kModule, Group::Input, 0, kT0, 1);
    ASSERT_TRUE(waitUntil([&] { return !committed.isEmpty(); }, 10'000));

    // Another connection holds the file's write lock: the writer waits on it.
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
    other.setDatabaseName(path());
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(QSqlQuery(other).exec(QStringLiteral("BEGIN IMMEDIATE")));
    constexpr int kChanges = 4 * int(history::HistoryStore::kQueueCapacity);
    for (int n = 1; n <= kChanges; ++n)
        store.record(kModule, Group::Input, 0, kT0 + n, n % 2);
    EXPECT_GT(store.dropped(), 0u);
    ASSERT_TRUE(QSqlQuery(other).exec(QStringLiteral("ROLLBACK")));
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("other"));

    const auto keepsUp = [&] {
        for (const auto &said : failed) {
            if (said[0].toString().contains(QStringLiteral("does not keep up")))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(keepsUp, 10'000));
    ASSERT_TRUE(waitUntil([&] { return store.queued() == 0; }, 30'000));
    const Millis end = kT0 + kChanges + kSecond;
    clock.set(end);
    store.record(kModule, Group::Input, 0, end, 0);
    committed.clear();
    ASSERT_TRUE(waitUntil([&] { return store.queued() == 0 && !committed.isEmpty(); }, 30'000));
    int keepUpSaid = 0;
    for (const auto &said : failed)
        keepUpSaid += said[0].toString().contains(QStringLiteral("does not keep up")) ? 1 : 0;
    EXPECT_EQ(keepUpSaid, 1) << "said once, however many were dropped";
    clock.set(end + kSecond);
    owned.reset();

    const auto read = reader();
    ASSERT_TRUE(read);
    const auto slice = read->read(kModule, kT0, end + kSecond, Level::Changes, kValues);
    const auto &input = slice.channels[slot(Group::Input, 0)];
    ASSERT_GE(input.size(), 3u);
    EXPECT_EQ(input.front().from, kT0);
    EXPECT_EQ(input.front().last, 1);
    // What was dropped reads unknown, not the values before or after it.
    EXPECT_TRUE(input[input.size() - 2].unknown());
    EXPECT_EQ(input.back().from, end);
    EXPECT_EQ(input.back().last, 0);
}

// The writer programs' lines, as they come.
class WriterProcess
{
public:
    explicit WriterProcess(const QStringList &arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(HISTORY_WRITER), arguments);
    }
    ~WriterProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 10'000);
        }
    }
    QStringList linesStartingWith(const QString &start) const
    {
        QStringList found;
        for (const QString &line : m_lines) {
            if (line.startsWith(start))
                found << line;
        }
        return found;
    }
    QProcess &process() { return m_process; }
    const QStringList &lines() const { return m_lines; }

private:
    QProcess m_process;
    QStringList m_lines;
};

// Counter 0's values in the file, in order.
std::vector<qint64> counterValues(const history::HistoryReader &reader)
{
    std::vector<qint64> values;
    reader.forEachChange(kModule, 0, std::numeric_limits<Millis>::max(), [&](const history::HistoryReader::Change &change) {
        if (change.slot == slot(Group::Counter, 0) && change.known)
            values.push_back(qint64(change.value));
        return true;
    });
    return values;
}

TEST_F(HistoryFileTest, AWriterKilledMidWriteLeavesWhatItCommittedAndAGapAfter)
{
    WriterProcess writer({path(), QStringLiteral("flood")});
    // A few commits made and read back by the writer itself.
    ASSERT_TRUE(waitUntil([&] { return writer.linesStartingWith(QStringLiteral("durable")).size() >= 3; }, 30'000))
        << writer.lines().join(QLatin1Char('\n')).toStdString();
    ::kill(pid_t(writer.process().processId()), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return writer.process().state() == QProcess::NotRunning; }, 10'000));
    const qint64 durable = writer.linesStartingWith(QStringLiteral("durable")).last().section(QLatin1Char(' '), 1).toLongLong();

    auto read = reader();
    ASSERT_TRUE(read);
    const std::vector<qint64> values = counterValues(*read);
    ASSERT_FALSE(values.empty());
    // Every value up to the last one committed, in order, none missing.
    for (std::size_t n = 0; n < values.size(); ++n)
        ASSERT_EQ(values[n], qint64(n + 1)) << n;
    EXPECT_GE(values.back(), durable);
    RecordProperty("committed_values", int(values.size()));
    RecordProperty("durable_when_killed", int(durable));

    // Past what the killed writer last knew, nothing is known.
    const auto [first, last] = read->extent(kModule);
    auto slice = read->read(kModule, first, last + kMinute, Level::Changes, kValues);
    ASSERT_TRUE(slice.channels[slot(Group::Counter, 0)].back().unknown());
    EXPECT_EQ(slice.channels[slot(Group::Counter, 0)].back().from, last);
    read.reset();

    // A store opening the file again says so in it.
    {
        history::HistoryStore store;
        ASSERT_EQ(store.open(path()), QString());
    }
    read = reader();
    ASSERT_TRUE(read);
    EXPECT_EQ(counterValues(*read), values);
    int unknownRows = 0;
    read->forEachChange(kModule, last, last + 1, [&](const history::HistoryReader::Change &change) {
        unknownRows += change.known ? 0 : 1;
        return true;
    });
    EXPECT_EQ(unknownRows, 2) << "input 0 and counter 0 unknown from then";
}

TEST_F(HistoryFileTest, AFullDiskIsToldOnceAndTheStoreGoesOnAndWritesAgain)
{
    WriterProcess writer({path(), QStringLiteral("full")});
    ASSERT_TRUE(waitUntil([&] { return writer.process().state() == QProcess::NotRunning; }, 60'000))
        << writer.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(writer.process().exitCode(), 0) << writer.lines().join(QLatin1Char('\n')).toStdString();
    const QStringList failures = writer.linesStartingWith(QStringLiteral("failed"));
    ASSERT_EQ(failures.size(), 1) << writer.lines().join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(writer.linesStartingWith(QStringLiteral("resumed")).size(), 1);
    const qint64 resumedFrom = writer.linesStartingWith(QStringLiteral("resumed"))[0].section(QLatin1Char(' '), 1).toLongLong();

    const auto read = reader();
    ASSERT_TRUE(read);
    const std::vector<qint64> values = counterValues(*read);
    ASSERT_FALSE(values.empty());
    // Before the disk filled: every value from the first; then a gap; then
    // the values after it worked again.
    EXPECT_EQ(values.front(), 1);
    std::size_t jump = 0;
    for (std::size_t n = 1; n < values.size(); ++n) {
        ASSERT_GT(values[n], values[n - 1]);
        if (values[n] != values[n - 1] + 1 && jump == 0)
            jump = n;
    }
    ASSERT_NE(jump, 0u) << "what could not be written is not there";
    EXPECT_GT(values.back(), resumedFrom);
    // And the file says it did not know what happened between.
    const Millis firstAfter = [&] {
        Millis at = 0;
        read->forEachChange(kModule, 0, std::numeric_limits<Millis>::max(), [&](const history::HistoryReader::Change &change) {
            if (change.slot == slot(Group::Counter, 0) && change.known && qint64(change.value) == values[jump])
                at = change.at;
            return at == 0;
        });
        return at;
    }();
    const auto slice = read->read(kModule, firstAfter - 1, firstAfter, Level::Changes, kValues);
    EXPECT_TRUE(slice.channels[slot(Group::Counter, 0)].back().unknown());
}

} // namespace

namespace {

// Trimmed by size, the cut falls inside a minute and an hour: what is kept
// of them still reads known in the summaries, as it does in the changes.
TEST_F(HistoryFileTest, TheSummariesOfTheMinuteAndHourCutBySizeStay)
{
    constexpr qint64 kMaxBytes = 512 * 1024;
    constexpr Millis kSpan = 30 * kMinute;
    write(
        [&](history::HistoryStore &store) {
            floodEverySecond(store, kModule, kT0, kT0 + kSpan, [](double) { return 1.0; });
        },
        kT0 + kSpan, history::HistoryLimits{.maxBytes = kMaxBytes});
    const auto read = reader();
    ASSERT_TRUE(read);
    const Millis first = read->extent(kModule).first;
    ASSERT_GT(first, kT0) << "the oldest rows went";
    ASSERT_NE(first % kMinute, 0) << "the cut falls inside a minute";
    constexpr int input = slot(Group::Input, 5);
    const auto changes = read->read(kModule, first, kT0 + kSpan, Level::Changes, kValues);
    ASSERT_EQ(changes.channels[input].size(), 1u);
    EXPECT_EQ(changes.channels[input][0].known, kT0 + kSpan - first);
    for (const Level level : {Level::Minutes, Level::Hours}) {
        SCOPED_TRACE(int(level));
        const auto slice = read->read(kModule, first, kT0 + kSpan, level, kValues);
        const auto &stretches = slice.channels[input];
        ASSERT_FALSE(stretches.empty());
        EXPECT_EQ(stretches.front().from, first);
        EXPECT_FALSE(stretches.front().unknown());
        for (const auto &stretch : stretches)
            EXPECT_EQ(stretch.on, stretch.known);
    }
    // The minutes, whole but the one cut by the range, add up to the time kept.
    const auto minutes = read->read(kModule, first, kT0 + kSpan, Level::Minutes, kValues);
    Millis known = 0;
    for (const auto &stretch : minutes.channels[input])
        known += stretch.known;
    EXPECT_EQ(known, kT0 + kSpan - first);
}

} // namespace

namespace {

// A batch that fails (another connection holds the file's write lock past the
// writer's wait): the batches after it are written once the lock is gone, and
// a channel that neither changed nor moved on in the failed one still reads
// as the writer knows it.
TEST_F(HistoryFileTest, AfterABatchFailedTheNextOnesAreWritten)
{
    FakeClock clock(kT0);
    auto store = std::make_unique<history::HistoryStore>(clock.clock());
    ASSERT_EQ(store->open(path()), QString());
    QSignalSpy failed(store.get(), &history::HistoryStore::failed);
    QSignalSpy committed(store.get(), &history::HistoryStore::committed);
    store->record(kModule, Group::Input, 0, kT0, 1);
    store->record(kModule, Group::Input, 1, kT0 + 500, 1);
    ASSERT_TRUE(waitUntil([&] { return !committed.isEmpty(); }, 10'000));

    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
    other.setDatabaseName(path());
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(QSqlQuery(other).exec(QStringLiteral("BEGIN IMMEDIATE")));
    store->record(kModule, Group::Input, 1, kT0 + 600, 0);
    ASSERT_TRUE(waitUntil([&] { return !failed.isEmpty(); }, 20'000));
    ASSERT_TRUE(QSqlQuery(other).exec(QStringLiteral("ROLLBACK")));
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("other"));

    committed.clear();
    store->record(kModule, Group::Input, 1, kT0 + 700, 1);
    ASSERT_TRUE(waitUntil([&] { return !committed.isEmpty(); }, 20'000)) << failed[0][0].toString().toStdString();
    clock.set(kT0 + 2'000);
    store.reset();

    const auto read = reader();
    ASSERT_TRUE(read);
    const auto slice = read->read(kModule, kT0, kT0 + 2'000, Level::Changes, kValues);
    // Input 0 was on throughout, and the writer knew it.
    const auto &quiet = slice.channels[slot(Group::Input, 0)];
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_FALSE(quiet[0].unknown());
    EXPECT_EQ(quiet[0].last, 1);
    EXPECT_EQ(quiet[0].to, kT0 + 2'000);
    // Input 1: what the failed batch held is unknown, then its value again.
    const auto &changed = slice.channels[slot(Group::Input, 1)];
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back().last, 1);
    EXPECT_FALSE(changed.back().unknown());
}

} // namespace

namespace {

// A module of an earlier run whose rows all went, trimmed by size, leaves no
// summary behind for a module added after it (whose id may be the one it had).
TEST_F(HistoryFileTest, AModuleTrimmedAwayLeavesNoSummaryBehind)
{
    const QString gone = QStringLiteral("gone"), later = QStringLiteral("later");
    // The first run: "gone" on for its 100 s.
    write(
        [&](history::HistoryStore &store) {
            store.record(kModule, Group::Input, 0, kT0, 1);
            store.record(gone, Group::Output, 0, kT0, 1);
        },
        kT0 + 100 * kSecond);
    // The second: "m" floods the file past its size, then "later" comes.
    constexpr Millis kSpan = 30 * kMinute;
    FakeClock clock(kT0 + 100 * kSecond);
    auto store = std::make_unique<history::HistoryStore>(clock.clock());
    ASSERT_EQ(store->open(path(), history::HistoryLimits{.maxBytes = 512 * 1024}), QString());
    floodEverySecond(*store, kModule, kT0 + 100 * kSecond, kT0 + kSpan);
    ASSERT_TRUE(waitUntil(
        [&] {
            QString why;
            const auto read = history::HistoryReader::open(path(), &why);
            return read && !read->modules().contains(gone);
        },
        30'000))
        << "the trim removed the module";
    store->record(later, Group::Output, 0, kT0 + kSpan, 1);
    clock.set(kT0 + kSpan + kMinute);
    store.reset();

    const auto read = reader();
    ASSERT_TRUE(read);
    const auto hours = read->read(later, kT0, kT0 + kHour, Level::Hours, kValues);
    const auto &output = hours.channels[slot(Group::Output, 0)];
    ASSERT_FALSE(output.empty());
    Millis known = 0;
    for (const auto &stretch : output)
        known += stretch.known;
    // Its own minute, as the hour's share [kT0, kT0 + 1 h) gives it whole.
    EXPECT_EQ(known, kMinute);
}

} // namespace

namespace {

// A file of the first version keeps every row in `changes` and has no table
// of recent rows: read as it was, and written on.
TEST_F(HistoryFileTest, AFileOfTheFirstVersionReadsAndIsWrittenOn)
{
    write(
        [](history::HistoryStore &store) {
            store.record(kModule, Group::Input, 2, kT0, 1);
            store.record(kModule, Group::Input, 2, kT0 + 20 * kSecond, 0);
        },
        kT0 + kMinute);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("first"));
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT count(*) FROM recent")) && query.next());
        EXPECT_EQ(query.value(0).toInt(), 0) << "a store that closed moved its recent rows";
        ASSERT_TRUE(query.exec(QStringLiteral("DROP TABLE recent")));
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA user_version = 1")));
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("first"));
    constexpr int input = slot(Group::Input, 2);
    const auto readInput = [&](Millis to) {
        const auto read = reader();
        return read ? read->read(kModule, kT0, to, Level::Changes, kValues).channels[input]
                    : std::vector<history::Stretch>{};
    };
    const auto first = readInput(kT0 + kMinute);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].last, 1);
    EXPECT_EQ(first[1].from, kT0 + 20 * kSecond);
    EXPECT_EQ(first[1].last, 0);

    FakeClock clock(kT0 + 2 * kMinute);
    {
        history::HistoryStore store(clock.clock());
        ASSERT_EQ(store.open(path()), QString());
        store.record(kModule, Group::Input, 2, kT0 + 2 * kMinute, 1);
        clock.set(kT0 + 3 * kMinute);
    }
    const auto both = readInput(kT0 + 3 * kMinute);
    ASSERT_EQ(both.size(), 4u);
    EXPECT_EQ(both[1].last, 0);
    EXPECT_TRUE(both[2].unknown());
    EXPECT_EQ(both[3].from, kT0 + 2 * kMinute);
    EXPECT_EQ(both[3].last, 1);
}

} // namespace
