// Counter totals kept by the session, with a module on a real socket on
// 127.0.0.1: known before stateChanged() is told, across a clearing and the
// module's leaving; across a restart, in a state file written and read back
// by a new session; the file written while the session runs, refused where
// others could write it, and a write that fails told once.
#include "FakeModule.h"
#include "FileModes.h"
#include "ModuleSession.h"
#include "NamedCases.h"
#include "PrivateFile.h"
#include "QtPrinters.h"
#include "TotalsFile.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using protocol::Command;

constexpr int kTimeoutMs = FakeModule::kTimeoutMs;

QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The totals the file holds, when it holds totals.
std::optional<CounterTotals::KeptCounters> keptIn(const QString &path)
{
    return TotalsFile::decode(contents(path));
}

class TotalsSessionTest : public testing::Test
{
protected:
    std::unique_ptr<ModuleSession> makeSession()
    {
        auto made = std::make_unique<ModuleSession>([] { return std::string("pw"); });
        made->setPollingInterval(0);
        made->listen(0);
        QObject::connect(made.get(), &ModuleSession::failed,
                         [this](const SessionFailure &failure) { failures.push_back(failure); });
        return made;
    }

    // A module served by the session, its first read taken.
    std::unique_ptr<FakeModule> serve(ModuleSession &session)
    {
        auto module = std::make_unique<FakeModule>();
        EXPECT_TRUE(module->connectTo(session.listeningPort()));
        EXPECT_TRUE(module->expect("GET /output?PW=pw&"));
        module->takeReceived();
        EXPECT_TRUE(waitUntil([&] { return session.hasModule(); }, kTimeoutMs));
        return module;
    }

    // The module replies, and the session has decoded the reply.
    static void reply(ModuleSession &session, FakeModule &module, const QByteArray &text)
    {
        const quint64 before = session.statistics().repliesRead();
        module.send(text);
        ASSERT_TRUE(waitUntil([&] { return session.statistics().repliesRead() > before; }, kTimeoutMs));
    }

    QString file() const { return QDir(folder.path()).filePath(TotalsFile::fileName()); }

    QTemporaryDir folder;
    std::vector<SessionFailure> failures;
};

// Each stateChanged() that names counter 3 finds its total already counted;
// the clearing from the window resets the value, not the total; a module
// that leaves and comes back at 0 goes on from the total.
TEST_F(TotalsSessionTest, TheTotalIsCountedBeforeTheChangeIsToldAndOutlivesAClearingAndALeaving)
{
    auto session = makeSession();
    std::vector<std::optional<std::uint64_t>> told;
    QObject::connect(session.get(), &ModuleSession::stateChanged, [&](const ModuleState &changed) {
        if (changed.counters[3])
            told.push_back(session->totals().total(3));
    });
    auto module = serve(*session);
    reply(*session, *module, "counter3;17\r");
    session->send(Command::clearCounter(3), CommandOrigin::Window);
    ASSERT_TRUE(module->expect("GET /counterclear3?PW=pw&"));
    reply(*session, *module, "counter3;0\r");
    reply(*session, *module, "counter3;5\r");

    module->leave();
    ASSERT_TRUE(waitUntil([&] { return !session->hasModule(); }, kTimeoutMs));
    EXPECT_EQ(session->totals().total(3), 22u);
    auto back = serve(*session);
    reply(*session, *back, "counter3;0\r");
    reply(*session, *back, "counter3;2\r");
    EXPECT_EQ(told, (std::vector<std::optional<std::uint64_t>>{17, 17, 22, 22, 24}));
    EXPECT_TRUE(failures.empty());
}

// A reply of all counters counts each; a counter the reply leaves empty (a
// short reply) or names with no number keeps its total.
TEST_F(TotalsSessionTest, EveryCounterOfAReplyIsCounted)
{
    auto session = makeSession();
    auto module = serve(*session);
    reply(*session, *module, "counter;1;2;3;4;5;6;7;8;9;10;11;12\r");
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ(session->totals().total(n), std::uint64_t(n + 1)) << n;
    reply(*session, *module, "counter;0;x;3\r");
    EXPECT_EQ(session->totals().total(0), 1u) << "back at 0";
    EXPECT_EQ(session->totals().total(1), 2u) << "no number";
    EXPECT_EQ(session->totals().total(5), 6u) << "left empty";
    EXPECT_EQ(session->totals().total(11), 15u) << "3 after 12: counted from 0";
}

// The totals are written as the session ends and read back by a new one,
// which knows them before any module is served and goes on from them.
TEST_F(TotalsSessionTest, TotalsOutliveARestart)
{
    {
        auto session = makeSession();
        ASSERT_EQ(session->setTotalsFile(file()), QString());
        auto module = serve(*session);
        reply(*session, *module, "counter;1;2;3;4;5;6;7;8;9;10;11;12\r");
        reply(*session, *module, "counter3;0\r");
        reply(*session, *module, "counter3;6\r");
        EXPECT_EQ(session->totals().total(3), 10u);
        // Ended right after the last change: its save is the end's.
    }
    const std::optional<CounterTotals::KeptCounters> written = keptIn(file());
    ASSERT_TRUE(written) << contents(file()).toStdString();
    EXPECT_EQ((*written)[3], (CounterTotals::Kept{10, 6}));
    EXPECT_EQ((*written)[11], (CounterTotals::Kept{12, 12}));
    EXPECT_EQ(modeOf(file()), 0600);

    auto session = makeSession();
    ASSERT_EQ(session->setTotalsFile(file()), QString());
    EXPECT_EQ(session->totals().total(3), 10u);
    EXPECT_EQ(session->totals().total(0), 1u);
    auto module = serve(*session);
    // Cleared while no program watched, and counted 2 since.
    reply(*session, *module, "counter3;2\r");
    reply(*session, *module, "counter0;5\r");
    EXPECT_EQ(session->totals().total(3), 12u);
    EXPECT_EQ(session->totals().total(0), 5u);
    session.reset();
    ASSERT_TRUE(keptIn(file()));
    EXPECT_EQ((*keptIn(file()))[3], (CounterTotals::Kept{12, 2}));
    EXPECT_TRUE(failures.empty());
}

// While the session runs, the file follows the totals, so that a kill
// loses at most the last interval.
TEST_F(TotalsSessionTest, TheFileFollowsTheTotalsWhileTheSessionRuns)
{
    auto session = makeSession();
    ASSERT_EQ(session->setTotalsFile(file()), QString());
    auto module = serve(*session);
    const auto fileSays = [&](std::uint64_t total) {
        return waitUntil(
            [&] {
                const auto kept = keptIn(file());
                return kept && (*kept)[7] && (*kept)[7]->total == total;
            },
            kTimeoutMs);
    };
    reply(*session, *module, "counter7;100\r");
    EXPECT_TRUE(fileSays(100)) << contents(file()).toStdString();
    reply(*session, *module, "counter7;130\r");
    EXPECT_TRUE(fileSays(130)) << contents(file()).toStdString();
    EXPECT_TRUE(session->hasModule());
}

// The end of the keeping, before the session's: the totals are in the file
// when it returns, and what is counted after it is kept nowhere.
TEST_F(TotalsSessionTest, FinishingTheTotalsWritesThemAndKeepsNothingAfter)
{
    auto session = makeSession();
    ASSERT_EQ(session->setTotalsFile(file()), QString());
    auto module = serve(*session);
    reply(*session, *module, "counter1;8\r");
    session->finishTotals(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(keptIn(file()));
    EXPECT_EQ((*keptIn(file()))[1], (CounterTotals::Kept{8, 8}));
    reply(*session, *module, "counter1;9\r");
    EXPECT_EQ(session->totals().total(1), 9u);
    session.reset();
    EXPECT_EQ((*keptIn(file()))[1], (CounterTotals::Kept{8, 8}));
}

// Values read before the file was given count after the totals it holds.
TEST_F(TotalsSessionTest, AFileGivenLateGoesOnFromItsTotals)
{
    CounterTotals::KeptCounters kept;
    kept[2] = CounterTotals::Kept{500, 20};
    ASSERT_EQ(writePrivateFile(file(), TotalsFile::encode(kept)), 0);
    auto session = makeSession();
    auto module = serve(*session);
    reply(*session, *module, "counter2;25\r");
    ASSERT_EQ(session->setTotalsFile(file()), QString());
    EXPECT_EQ(session->totals().total(2), 505u);
    session.reset();
    EXPECT_EQ((*keptIn(file()))[2], (CounterTotals::Kept{505, 25}));
}

// ---- Another keeper --------------------------------------------------------------

// What a keeper was asked, kept apart from it, since the session owns it.
struct KeeperCalls
{
    std::vector<CounterTotals::KeptCounters> saved;
    std::vector<std::chrono::steady_clock::time_point> finished;
};

class RecordingKeeper : public TotalsKeeper
{
public:
    RecordingKeeper(KeeperCalls &calls, CounterTotals::KeptCounters kept, QString problem = {})
        : m_calls(calls)
        , m_kept(kept)
        , m_problem(std::move(problem))
    {
    }
    QString load(CounterTotals::KeptCounters &kept) override
    {
        kept = m_kept;
        return m_problem;
    }
    void save(const CounterTotals::KeptCounters &kept) override { m_calls.saved.push_back(kept); }
    void finish(std::chrono::steady_clock::time_point deadline) override { m_calls.finished.push_back(deadline); }

private:
    KeeperCalls &m_calls;
    CounterTotals::KeptCounters m_kept;
    QString m_problem;
};

// Any keeper (the history's) serves as the file does: the session goes on
// from what it loads, saves what changed, and finishes it at its end with
// the end's bound.
TEST_F(TotalsSessionTest, AnyKeeperIsLoadedSavedAndFinished)
{
    KeeperCalls calls;
    CounterTotals::KeptCounters kept;
    kept[0] = CounterTotals::Kept{100, 10};
    auto session = makeSession();
    ASSERT_EQ(session->setTotalsKeeper(std::make_unique<RecordingKeeper>(calls, kept)), QString());
    EXPECT_EQ(session->totals().total(0), 100u);
    EXPECT_TRUE(calls.saved.empty()) << "nothing changed yet";
    auto module = serve(*session);
    reply(*session, *module, "counter0;15\r");
    ASSERT_TRUE(waitUntil([&] { return !calls.saved.empty(); }, kTimeoutMs));
    EXPECT_EQ(calls.saved.back()[0], (CounterTotals::Kept{105, 15}));
    reply(*session, *module, "counter0;16\r");
    const auto ending = std::chrono::steady_clock::now();
    session.reset();
    EXPECT_EQ(calls.saved.back()[0], (CounterTotals::Kept{106, 16}));
    ASSERT_EQ(calls.finished.size(), 1u);
    EXPECT_GE(calls.finished[0], ending);
    EXPECT_LE(calls.finished[0], std::chrono::steady_clock::now() + ModuleSession::kTotalsEndBound);
}

// A keeper that cannot load is not kept: nothing of what it gave counts, and
// it is asked for nothing more.
TEST_F(TotalsSessionTest, AKeeperThatCannotLoadIsNotKept)
{
    KeeperCalls calls;
    CounterTotals::KeptCounters kept;
    kept[0] = CounterTotals::Kept{100, 10};
    auto session = makeSession();
    EXPECT_EQ(session->setTotalsKeeper(std::make_unique<RecordingKeeper>(calls, kept, "the history is locked")),
              QString("the history is locked"));
    EXPECT_EQ(session->totals().total(0), std::nullopt);
    auto module = serve(*session);
    reply(*session, *module, "counter0;15\r");
    EXPECT_EQ(session->totals().total(0), 15u);
    session.reset();
    EXPECT_TRUE(calls.saved.empty());
    EXPECT_TRUE(calls.finished.empty());
}

// ---- Refused --------------------------------------------------------------------

struct RefusedCase : cases::Named
{
    // Makes what is refused in the folder, under the file's name.
    void (*make)(const QString &folder, const QString &file);
    const char *why;
};

void groupMayWriteTheFolder(const QString &folder, const QString &)
{
    ::chmod(QFile::encodeName(folder).constData(), 0770);
}

void othersMayWriteTheFolder(const QString &folder, const QString &)
{
    // As /tmp is: sticky, and anyone's.
    ::chmod(QFile::encodeName(folder).constData(), 01777);
}

void othersMayWriteTheFile(const QString &, const QString &file)
{
    ASSERT_EQ(writePrivateFile(file, TotalsFile::encode({})), 0);
    ::chmod(QFile::encodeName(file).constData(), 0666);
}

void groupMayWriteTheFile(const QString &, const QString &file)
{
    ASSERT_EQ(writePrivateFile(file, TotalsFile::encode({})), 0);
    ::chmod(QFile::encodeName(file).constData(), 0620);
}

void aSymbolicLink(const QString &folder, const QString &file)
{
    const QString target = folder + "/elsewhere.json";
    ASSERT_EQ(writePrivateFile(target, TotalsFile::encode({})), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(file).constData()), 0);
}

void aFolder(const QString &, const QString &file)
{
    ASSERT_TRUE(QDir().mkdir(file));
}

void aFifo(const QString &, const QString &file)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
}

void noTotals(const QString &, const QString &file)
{
    ASSERT_EQ(writePrivateFile(file, "an operator's notes\n"), 0);
}

void aChannelOutOfRange(const QString &, const QString &file)
{
    ASSERT_EQ(writePrivateFile(file, R"({"counters":[{"channel":12,"total":"1","last":"1"}]})"), 0);
}

using RefusesTheFile = cases::Test<RefusedCase, TotalsSessionTest>;

// Refused at once, with why; the session counts on in memory, and what is
// under the name is left as it was at the end.
TEST_P(RefusesTheFile, Case)
{
    const RefusedCase &row = GetParam();
    row.make(folder.path(), file());
    // Read only when a regular file: a FIFO's open would wait for a writer.
    const auto before = [&] {
        struct stat status = {};
        ::lstat(QFile::encodeName(file()).constData(), &status);
        return std::pair(S_ISREG(status.st_mode) ? contents(file()) : QByteArray(), int(status.st_mode));
    };
    const auto was = before();
    {
        auto session = makeSession();
        const QString why = session->setTotalsFile(file());
        EXPECT_TRUE(why.contains(QString::fromUtf8(row.why))) << why.toStdString();
        auto module = serve(*session);
        reply(*session, *module, "counter4;9\r");
        EXPECT_EQ(session->totals().total(4), 9u);
    }
    EXPECT_EQ(before(), was);
    // The folder's own mode is put back, so that it can go.
    ::chmod(QFile::encodeName(folder.path()).constData(), 0700);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusesTheFile,
    testing::Values(RefusedCase{{"AFolderItsGroupMayWrite"}, groupMayWriteTheFolder,
                                "other users may write in the folder"},
                    RefusedCase{{"AFolderAnyoneMayWrite"}, othersMayWriteTheFolder,
                                "other users may write in the folder"},
                    RefusedCase{{"AFileOthersMayWrite"}, othersMayWriteTheFile, "other users may write"},
                    RefusedCase{{"AFileItsGroupMayWrite"}, groupMayWriteTheFile, "other users may write"},
                    RefusedCase{{"ASymbolicLink"}, aSymbolicLink, "is a symbolic link"},
                    RefusedCase{{"AFolderUnderTheName"}, aFolder, "is not a regular file"},
                    RefusedCase{{"AFifo"}, aFifo, "is not a regular file"},
                    RefusedCase{{"NoTotals"}, noTotals, "does not hold counter totals"},
                    RefusedCase{{"AChannelOutOfRange"}, aChannelOutOfRange, "does not hold counter totals"}),
    cases::byName);

// ---- The file --------------------------------------------------------------------

// A write that fails (its folder gone) is told once, not at every write,
// and again once a write has worked in between.
TEST(TotalsFileTest, AFailingWriteIsToldOnceUntilOneWorks)
{
    QTemporaryDir root;
    const QString folder = root.filePath("state");
    TotalsFile file(folder + "/" + TotalsFile::fileName("hall"));
    std::vector<QString> told;
    QObject::connect(&file, &TotalsFile::failed, &file, [&](const QString &why) { told.push_back(why); });
    CounterTotals::KeptCounters kept;
    ASSERT_EQ(file.load(kept), QString());
    EXPECT_TRUE(QDir(folder).exists()) << "made when missing";
    EXPECT_EQ(modeOf(folder) & 0022, 0);

    const auto save = [&](std::uint64_t total, std::uint64_t writes) {
        kept[0] = CounterTotals::Kept{total, total};
        file.save(kept);
        EXPECT_TRUE(waitUntil([&] { return file.writesMade() == writes; }, kTimeoutMs));
        // What the thread told is queued for this one.
        QCoreApplication::processEvents();
    };
    ASSERT_TRUE(QDir(folder).removeRecursively());
    save(1, 1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].contains("counter-totals-hall.json")) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains("No such file or directory")) << told[0].toStdString();
    save(2, 2);
    EXPECT_EQ(told.size(), 1u) << "told once";

    ASSERT_TRUE(QDir().mkdir(folder));
    save(3, 3);
    EXPECT_EQ(told.size(), 1u);
    ASSERT_TRUE(keptIn(file.path()));
    EXPECT_EQ((*keptIn(file.path()))[0], (CounterTotals::Kept{3, 3}));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    save(4, 4);
    EXPECT_EQ(told.size(), 2u) << "told again after a write worked";
}

// The threads of this process, as /proc tells them.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A gateway of many modules has a totals file each: they share one thread
// for their writes (a service's task limit would refuse one each), and each
// file gets its own bytes.
TEST(TotalsFileTest, ManyFilesShareOneWritingThread)
{
    QTemporaryDir root;
    constexpr int kFiles = 40;
    std::vector<std::unique_ptr<TotalsFile>> files;
    for (int n = 0; n < kFiles; ++n) {
        files.push_back(std::make_unique<TotalsFile>(root.filePath(TotalsFile::fileName(QString::number(n)))));
        CounterTotals::KeptCounters kept;
        ASSERT_EQ(files.back()->load(kept), QString());
    }
    // The one writer may be there already, from a test before.
    const int before = threadCount();
    for (int n = 0; n < kFiles; ++n) {
        CounterTotals::KeptCounters kept;
        kept[0] = CounterTotals::Kept{std::uint64_t(n), std::uint64_t(n)};
        files[std::size_t(n)]->save(kept);
    }
    for (const auto &file : files)
        ASSERT_TRUE(waitUntil([&] { return file->writesMade() == 1; }, kTimeoutMs)) << file->path().toStdString();
    EXPECT_LE(threadCount(), before + 1);
    for (int n = 0; n < kFiles; ++n) {
        files[std::size_t(n)]->finish(std::chrono::steady_clock::now() + std::chrono::seconds(10));
        ASSERT_TRUE(keptIn(files[std::size_t(n)]->path()));
        EXPECT_EQ((*keptIn(files[std::size_t(n)]->path()))[0], (CounterTotals::Kept{std::uint64_t(n), std::uint64_t(n)}));
    }
}

// The end writes what was saved last; nothing is saved after it.
TEST(TotalsFileTest, TheEndWritesTheLastSave)
{
    QTemporaryDir root;
    TotalsFile file(root.filePath(TotalsFile::fileName()));
    CounterTotals::KeptCounters kept;
    ASSERT_EQ(file.load(kept), QString());
    for (std::uint64_t total = 1; total <= 50; ++total) {
        kept[9] = CounterTotals::Kept{total, total};
        file.save(kept);
    }
    file.finish(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(keptIn(file.path()));
    EXPECT_EQ((*keptIn(file.path()))[9], (CounterTotals::Kept{50, 50}));
    EXPECT_LE(file.writesMade(), 50u);
    const std::uint64_t writes = file.writesMade();
    kept[9] = CounterTotals::Kept{51, 51};
    file.save(kept);
    EXPECT_EQ(file.writesMade(), writes);
    EXPECT_EQ((*keptIn(file.path()))[9], (CounterTotals::Kept{50, 50}));
}

struct NameCase : cases::Named
{
    const char *module;
    const char *file;
};

using NamesTheFile = cases::Test<NameCase>;

TEST_P(NamesTheFile, Case)
{
    EXPECT_EQ(TotalsFile::fileName(QString::fromUtf8(GetParam().module)), QString::fromUtf8(GetParam().file));
}

INSTANTIATE_TEST_SUITE_P(
    Modules, NamesTheFile,
    testing::Values(NameCase{{"NoName"}, "", "counter-totals.json"},
                    NameCase{{"AGatewaysModule"}, "hall-2_a", "counter-totals-hall-2_a.json"},
                    NameCase{{"ASlashAndADot"}, "../x.y", "counter-totals-%2e%2e%2fx%2ey.json"},
                    NameCase{{"NonAscii"}, "halle\xc3\xa4", "counter-totals-halle%c3%a4.json"}),
    cases::byName);

TEST(TotalsFileTest, TotalsReadBackAsWritten)
{
    CounterTotals::KeptCounters kept;
    kept[0] = CounterTotals::Kept{0, 0};
    kept[5] = CounterTotals::Kept{9007199254740993, 4294967295};
    kept[11] = CounterTotals::Kept{18446744073709551615u, 18446744073709551615u};
    EXPECT_EQ(TotalsFile::decode(TotalsFile::encode(kept)), kept);
    EXPECT_EQ(TotalsFile::decode(TotalsFile::encode({})), CounterTotals::KeptCounters{});
}

struct NotTotalsCase : cases::Named
{
    const char *bytes;
};

using RefusesWhatIsNoTotals = cases::Test<NotTotalsCase>;

TEST_P(RefusesWhatIsNoTotals, Case)
{
    EXPECT_EQ(TotalsFile::decode(GetParam().bytes), std::nullopt) << GetParam().bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, RefusesWhatIsNoTotals,
    testing::Values(NotTotalsCase{{"Empty"}, ""},
                    NotTotalsCase{{"NotJson"}, "counters: 3"},
                    NotTotalsCase{{"NoCounters"}, "{}"},
                    NotTotalsCase{{"AnArray"}, "[]"},
                    NotTotalsCase{{"ChannelTwice"},
                                  R"({"counters":[{"channel":1,"total":"1","last":"1"},)"
                                  R"({"channel":1,"total":"2","last":"2"}]})"},
                    NotTotalsCase{{"ChannelBelowZero"}, R"({"counters":[{"channel":-1,"total":"1","last":"1"}]})"},
                    NotTotalsCase{{"ChannelNotWhole"}, R"({"counters":[{"channel":2.5,"total":"1","last":"1"}]})"},
                    NotTotalsCase{{"ChannelAsText"}, R"({"counters":[{"channel":"2","total":"1","last":"1"}]})"},
                    NotTotalsCase{{"TotalAsAJsonNumber"}, R"({"counters":[{"channel":2,"total":1,"last":"1"}]})"},
                    NotTotalsCase{{"TotalBelowZero"}, R"({"counters":[{"channel":2,"total":"-1","last":"1"}]})"},
                    NotTotalsCase{{"TotalPastTheTop"},
                                  R"({"counters":[{"channel":2,"total":"18446744073709551616","last":"1"}]})"},
                    NotTotalsCase{{"NoLastValue"}, R"({"counters":[{"channel":2,"total":"1"}]})"}),
    cases::byName);

} // namespace
