// The audit log: the traffic record's lines in a file a day, in order, on
// disk as they happen, the password masked; the folder's size bound; what
// another user plants in the folder, and a folder others may write in; a
// folder that cannot be written; and a console killed in the middle.
#include "AuditLog.h"
#include "AuditLogFeed.h"
#include "ErrorReporter.h"
#include "FileModes.h"
#include "ModuleSession.h"
#include "NamedCases.h"
#include "RawClient.h"
#include "TrafficRecord.h"
#include "Wait.h"
#include "WindowFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono;
using Kind = TrafficRecord::Kind;

// Central European time with its summer time, written out so that no time
// zone database is needed.
constexpr const char *kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// The process's time zone for one test.
class TimeZone
{
public:
    explicit TimeZone(const char *rule)
    {
        if (const char *was = std::getenv("TZ"))
            m_was = was;
        setenv("TZ", rule, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (m_was)
            setenv("TZ", m_was->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_was;
};

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The flags this process holds the file open with, from /proc; nullopt when
// it does not hold it open.
std::optional<int> openFlags(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QStringList fds = QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        char linked[4096];
        const ssize_t length = ::readlink(QFile::encodeName("/proc/self/fd/" + fd).constData(), linked, sizeof linked);
        if (length <= 0 || QString::fromLocal8Bit(linked, length) != target)
            continue;
        QFile info("/proc/self/fdinfo/" + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n'))
            if (line.startsWith("flags:"))
                return line.mid(6).trimmed().toInt(nullptr, 8);
    }
    return std::nullopt;
}

QByteArrayList linesOf(const QString &path)
{
    QByteArrayList lines = contents(path).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

class AuditLogTest : public testing::Test
{
protected:
    AuditLogTest()
    {
        ErrorReporter::instance().setPresenter(
            [this](ErrorReporter::Box, const QString &, const QString &text) { boxes.push_back(text); });
    }
    ~AuditLogTest() override { ErrorReporter::instance().setPresenter({}); }

    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }
    static QString dayFile(int y, unsigned m, unsigned d, int part = 1)
    {
        return AuditLog::fileName(year_month_day{year{y}, month{m}, day{d}}, part);
    }
    // Boxes are opened from the event loop: what a failure asked for is
    // shown once this returns.
    void settle() { waitUntil([] { return false; }, 50); }

    TimeZone zone{kCentralEurope};
    QTemporaryDir dir;
    qint64 now = 1'797'339'723'123; // 2026-12-15T14:02:03.123+01:00
    TrafficRecord::Clock clock = [this] { return now; };
    std::vector<QString> boxes;
    // What the window does with the log's failures: a message box that says
    // the console goes on.
    AuditLog::Failed showBox = [](const QString &text) {
        ErrorReporter::instance().showMessage(text + QStringLiteral(". The console goes on without it."));
    };
};

TEST_F(AuditLogTest, EachLineIsInTheFileOfItsDayAsSoonAsItIsRecordedWithThePasswordMasked)
{
    TrafficRecord record(clock);
    AuditLog log(clock, showBox);
    record.addLineListener([&log](const TrafficRecord::Line &line) { log.append(line); });
    int viewWakes = 0;
    record.setOnAdded([&viewWakes] { ++viewWakes; });
    log.setFolder(dir.path());
    ASSERT_TRUE(log.isWriting());
    const QString file = path("mirad-ascii-server-2026-12-15.log");
    ASSERT_TRUE(QFile::exists(file));

    const std::string password = "s3cr&t?PW=";
    const struct
    {
        std::function<void()> add;
        const char *written;
    } steps[] = {
        {[&] { record.event(Kind::Link, "module connected from 127.0.0.1"); },
         "2026-12-15T14:02:03.123+01:00  link   module connected from 127.0.0.1"},
        {[&] { record.command("GET /counter7?PW=" + password + "&", password, false); },
         "2026-12-15T14:02:03.124+01:00  [window]  send   GET /counter7?PW=********&"},
        {[&] { record.read("counter7;12\r\n\\\xB5"); },
         "2026-12-15T14:02:03.125+01:00  recv   counter7;12\\r\\n\\\\\\xB5"},
        // A box's text over two lines stays on one line of the log.
        {[&] { record.event(Kind::Error, "'A\nB' ist kein g\u00fcltiger Integerwert."); },
         "2026-12-15T14:02:03.126+01:00  error  'A\\nB' ist kein g\u00fcltiger Integerwert."},
        {[&] { record.event(Kind::Message, "No local port!"); },
         "2026-12-15T14:02:03.127+01:00  note   No local port!"},
    };
    QByteArrayList expected;
    for (const auto &step : steps) {
        step.add();
        ++now;
        expected << QByteArray(step.written);
        // On disk before the next line is recorded.
        ASSERT_EQ(linesOf(file), expected);
    }
    EXPECT_EQ(viewWakes, 5) << "the view's hook is kept beside the log's";
    EXPECT_FALSE(contents(file).contains("s3cr"));

    // Appends wherever another writer left the end, and is not left open in
    // a program the console starts.
    const std::optional<int> flags = openFlags(file);
    ASSERT_TRUE(flags.has_value());
    EXPECT_TRUE(*flags & O_APPEND);
    EXPECT_TRUE(*flags & O_CLOEXEC);

    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0137, 0u) << "readable by owner and group only: " << std::oct << status.st_mode;

    // Started again on the same day (another run) after a line was cut
    // short: the file goes on, on a line of its own.
    log.setFolder({});
    {
        QFile cut(file);
        ASSERT_TRUE(cut.open(QIODevice::Append));
        cut.write("2026-12-15T14:02:03.128+01:00  li");
    }
    AuditLog again(clock, showBox);
    again.setFolder(dir.path());
    again.append(record.lines().front());
    expected << "2026-12-15T14:02:03.128+01:00  li" << expected.front();
    EXPECT_EQ(linesOf(file), expected);
    EXPECT_TRUE(boxes.empty());
}

// Commands the link ended on before they went out are marked so after the
// log wrote them: the log hears of the mark too, in a line of its own.
TEST_F(AuditLogTest, ACommandMarkedNotSentLaterIsWrittenAgainMarked)
{
    TrafficRecord record(clock);
    AuditLog log(clock, showBox);
    record.addLineListener([&log](const TrafficRecord::Line &line) { log.append(line); });
    log.setFolder(dir.path());
    ASSERT_TRUE(log.isWriting());

    record.command("GET /output?PW=pw&", "pw", false);
    record.command("GET /input?PW=pw&", "pw", true);
    record.markNotSent(1);
    LinkEvent event;
    event.kind = LinkEvent::Kind::CommandsNotSent;
    event.count = 1;
    record.link(event);

    const QByteArrayList lines = linesOf(path("mirad-ascii-server-2026-12-15.log"));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith("send   GET /output?PW=********&")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("send   GET /input?PW=********&")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith("send   GET /input?PW=********&  (not sent)")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith("link   1 command(s) waiting for the module never went out: not sent"))
        << lines[3].toStdString();
}

// Each command's line says where it came from: one somebody asked for (the
// operator at the window, a message from the MQTT broker, a Modbus client's
// write) is marked before its kind, with the module's name before the mark;
// the program's own reads (polling, the first read of a module just served)
// are written unmarked.
TEST_F(AuditLogTest, ACommandsLineSaysWhereItCameFrom)
{
    TrafficRecord record(clock);
    AuditLog log(clock, showBox);
    log.setModuleName(QStringLiteral("hall"));
    record.addLineListener([&log](const TrafficRecord::Line &line) { log.append(line); });
    ASSERT_EQ(log.setFolder(dir.path()), QString());

    const struct
    {
        CommandOrigin origin;
        protocol::Command command;
        const char *written;
    } rows[] = {
        {CommandOrigin::Window, protocol::Command::clearCounter(3),
         "2026-12-15T14:02:03.123+01:00  hall  [window]  send   GET /counterclear3?PW=********&"},
        {CommandOrigin::Session, protocol::Command::readAll(protocol::Group::Output),
         "2026-12-15T14:02:03.124+01:00  hall  send   GET /output?PW=********&"},
        {CommandOrigin::Polling, protocol::Command::readAll(protocol::Group::Input),
         "2026-12-15T14:02:03.125+01:00  hall  send   GET /input?PW=********&"},
        {CommandOrigin::Mqtt, protocol::Command::switchOutput(3, true),
         "2026-12-15T14:02:03.126+01:00  hall  [mqtt]  send   GET /outputaccess?PW=********&Mask=0008&State=0008&"},
        {CommandOrigin::Modbus, protocol::Command::switchOutput(11, false),
         "2026-12-15T14:02:03.127+01:00  hall  [modbus]  send   GET /outputaccess?PW=********&Mask=0800&State=0000&"},
    };
    QByteArrayList expected;
    for (const auto &row : rows) {
        record.command(protocol::BuildCommand(row.command, "s3cr&t?PW="), row.origin);
        ++now;
        EXPECT_EQ(record.lines().back().origin, row.origin);
        expected << QByteArray(row.written);
    }
    EXPECT_EQ(linesOf(path(dayFile(2026, 12, 15))), expected);
    EXPECT_FALSE(contents(path(dayFile(2026, 12, 15))).contains("s3cr"));
}

TEST_F(AuditLogTest, TimeIsLocalToTheMillisecondWithItsOffsetFromUtc)
{
    const struct
    {
        const char *zone;
        qint64 ms;
        const char *stamp;
    } cases[] = {
        {kCentralEurope, 1'797'339'723'123, "2026-12-15T14:02:03.123+01:00"},
        {kCentralEurope, 1'782'900'000'000, "2026-07-01T12:00:00.000+02:00"},
        // The hour summer time starts.
        {kCentralEurope, 1'774'745'999'999, "2026-03-29T01:59:59.999+01:00"},
        {kCentralEurope, 1'774'746'000'000, "2026-03-29T03:00:00.000+02:00"},
        {"<-0330>3:30", 1'797'300'000'007, "2026-12-14T22:30:00.007-03:30"},
        {"UTC0", -1, "1969-12-31T23:59:59.999+00:00"},
    };
    for (const auto &c : cases) {
        TimeZone zone(c.zone);
        AuditLog log;
        TrafficRecord::Line line;
        line.time = c.ms;
        line.kind = Kind::Link;
        line.bytes = "x";
        EXPECT_EQ(log.format(line), QByteArray(c.stamp) + "  link   x\n") << c.zone << " " << c.ms;
    }
}

TEST_F(AuditLogTest, ANewFileStartsAtLocalMidnight)
{
    TrafficRecord record(clock);
    AuditLog log(clock, showBox);
    record.addLineListener([&log](const TrafficRecord::Line &line) { log.append(line); });
    log.setFolder(dir.path());
    now = 1'797'375'599'999; // 23:59:59.999 local
    record.event(Kind::Link, "last of the day");
    ++now;
    record.event(Kind::Link, "first of the next");

    EXPECT_EQ(linesOf(path(dayFile(2026, 12, 15))),
              QByteArrayList{"2026-12-15T23:59:59.999+01:00  link   last of the day"});
    EXPECT_EQ(linesOf(path(dayFile(2026, 12, 16))),
              QByteArrayList{"2026-12-16T00:00:00.000+01:00  link   first of the next"});
}

TEST_F(AuditLogTest, OldestOfOurFilesGoFirstAndNothingElseIsTouched)
{
    const auto write = [this](const QString &name, int size) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'o'));
    };
    write(dayFile(2026, 12, 1), 900);
    write(dayFile(2026, 12, 2), 900);
    // Not ours, though some look close: never counted, never removed.
    const QStringList strangers = {"notes.txt", "mirad-ascii-server-2026-12-01.log.bak",
                                   "other-2026-12-01.log", "mirad-ascii-server-2026-12-01.1.log",
                                   "mirad-ascii-server-2026-12-01.02.log"};
    for (const QString &name : strangers)
        write(name, 3000);
    ASSERT_TRUE(QFile::link(path("notes.txt"), path(dayFile(2026, 11, 30))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(dayFile(2026, 11, 29)));

    constexpr qint64 kTotal = 4000;
    AuditLog log(clock, AuditLog::Bounds{kTotal, 1000}, showBox);
    log.setFolder(dir.path());
    // Ours: the two old days, and today's parts.
    const auto ours = [this] {
        QStringList candidates = {dayFile(2026, 12, 1), dayFile(2026, 12, 2)};
        for (int part = 1; part <= 100; ++part)
            candidates << dayFile(2026, 12, 15, part);
        qint64 total = 0;
        QStringList names;
        for (const QString &name : candidates) {
            if (QFileInfo::exists(path(name))) {
                total += QFileInfo(path(name)).size();
                names << name;
            }
        }
        return std::pair(total, names);
    };

    TrafficRecord record(clock);
    record.addLineListener([&log](const TrafficRecord::Line &line) { log.append(line); });
    QByteArrayList written;
    for (int n = 0; n < 300; ++n) {
        record.event(Kind::Link, QStringLiteral("line %1").arg(n));
        written << log.format(record.lines().back()).chopped(1);
        ++now;
        const auto [total, names] = ours();
        ASSERT_LE(total, kTotal) << names.join(' ').toStdString();
        // The first day goes before the second.
        ASSERT_FALSE(names.contains(dayFile(2026, 12, 1)) && !names.contains(dayFile(2026, 12, 2)))
            << names.join(' ').toStdString();
    }
    ASSERT_TRUE(log.isWriting());

    // What is left of today is the newest lines, in order, across its parts.
    const auto [total, names] = ours();
    EXPECT_FALSE(names.contains(dayFile(2026, 12, 1)));
    EXPECT_FALSE(names.contains(dayFile(2026, 12, 2)));
    EXPECT_GT(total, kTotal - 1000);
    QByteArrayList kept;
    for (const QString &name : names) {
        EXPECT_LE(QFileInfo(path(name)).size(), 1000) << name.toStdString();
        kept << linesOf(path(name));
    }
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(kept, written.mid(written.size() - kept.size()));
    // Today's first part went too: a busy day is bounded like the rest.
    EXPECT_FALSE(names.contains(dayFile(2026, 12, 15))) << names.join(' ').toStdString();

    for (const QString &name : strangers)
        EXPECT_EQ(QFileInfo(path(name)).size(), 3000) << name.toStdString();
    EXPECT_TRUE(QFileInfo(path(dayFile(2026, 11, 30))).isSymLink());
    EXPECT_TRUE(QFileInfo(path(dayFile(2026, 11, 29))).isDir());
    EXPECT_TRUE(boxes.empty());
}

// Another user on the machine, for what tests plant as another user's (the
// tests run as root, which may give files away).
constexpr uid_t kOtherUser = 65534;

bool giveAway(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser) == 0;
}

bool writeFile(const QString &path, const QByteArray &bytes, mode_t mode = 0640)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// What is under a name, as another user would look at it afterwards: kind
// and mode, owner, size and, for a small regular file, a digest of what it
// holds.
std::string fingerprint(const QString &path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return "nothing";
    std::string print = "mode " + std::to_string(status.st_mode) + " uid " + std::to_string(status.st_uid)
                        + " size " + std::to_string(status.st_size);
    if (S_ISREG(status.st_mode) && status.st_size < 65536)
        print += " sha1 " + QCryptographicHash::hash(contents(path), QCryptographicHash::Sha1).toHex().toStdString();
    return print;
}

// What another user might plant in the log's folder under the log's names.
enum class Planted { Ignored, Refused };

struct PlantedCase
{
    const char *what;
    // Plants it under the log's folder; returns the name planted.
    std::function<QString(const QString &folder, const QString &elsewhere)> plant;
    Planted outcome;
    // Refused: the reason the box gives, after the name.
    const char *reason;
};

TEST_F(AuditLogTest, WhatAnotherUserPlantsUnderOurNamesIsNeitherCountedNorRemovedNorWrittenTo)
{
    const QString today = dayFile(2026, 12, 15);
    const std::vector<PlantedCase> cases = {
        {"another user's sparse file of 2 GiB, twice the whole bound",
         [](const QString &folder, const QString &) {
             const QString name = dayFile(2026, 12, 10);
             QFile file(QDir(folder).filePath(name));
             if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(2) << 30))
                 return QString();
             file.close();
             return giveAway(file.fileName()) ? name : QString();
         },
         Planted::Ignored, ""},
        {"another user's file at the last part number of today",
         [](const QString &folder, const QString &) {
             const QString name = dayFile(2026, 12, 15, AuditLog::kMaxPart);
             const QString path = QDir(folder).filePath(name);
             return writeFile(path, QByteArray(2000, 'x'), 0666) && giveAway(path) ? name : QString();
         },
         Planted::Ignored, ""},
        {"a symbolic link under today's name to a file elsewhere",
         [today](const QString &folder, const QString &elsewhere) {
             const QString target = QDir(elsewhere).filePath("theirs");
             return writeFile(target, "theirs\n", 0666) && QFile::link(target, QDir(folder).filePath(today))
                        ? today
                        : QString();
         },
         Planted::Refused, "is a symbolic link"},
        {"a symbolic link under today's name to nothing yet",
         [today](const QString &folder, const QString &elsewhere) {
             return QFile::link(QDir(elsewhere).filePath("made-by-us"), QDir(folder).filePath(today)) ? today
                                                                                                      : QString();
         },
         Planted::Refused, "is a symbolic link"},
        {"a FIFO under today's name",
         [today](const QString &folder, const QString &) {
             return ::mkfifo(QFile::encodeName(QDir(folder).filePath(today)).constData(), 0666) == 0 ? today
                                                                                                     : QString();
         },
         Planted::Refused, "is not a regular file"},
        {"today's file open to everyone",
         [today](const QString &folder, const QString &) {
             return writeFile(QDir(folder).filePath(today), "theirs\n", 0666) ? today : QString();
         },
         Planted::Refused, "is open to other users (mode 0666, more than 0640)"},
        {"today's file of another user's",
         [today](const QString &folder, const QString &) {
             const QString path = QDir(folder).filePath(today);
             return writeFile(path, "theirs\n", 0640) && giveAway(path) ? today : QString();
         },
         Planted::Refused, "belongs to another user (uid 65534)"},
    };
    const QStringList ownLogs = {dayFile(2026, 12, 1), dayFile(2026, 12, 2)};
    for (const PlantedCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir elsewhere;
        ASSERT_TRUE(dir.isValid() && elsewhere.isValid());
        for (const QString &name : QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            ASSERT_TRUE(QFile::remove(path(name)));
        boxes.clear();
        for (const QString &name : ownLogs)
            ASSERT_TRUE(writeFile(path(name), QByteArray(900, 'o')));
        const QString planted = c.plant(dir.path(), elsewhere.path());
        ASSERT_FALSE(planted.isEmpty());
        const std::string plantedBefore = fingerprint(path(planted));
        const std::string targetBefore = fingerprint(QDir(elsewhere.path()).filePath("theirs"));

        TrafficRecord record(clock);
        AuditLog log(clock, AuditLog::Bounds{4000, 1000}, showBox);
        record.addLineListener([&log](const TrafficRecord::Line &line) { log.append(line); });
        log.setFolder(dir.path());
        for (int n = 0; n < 20; ++n)
            record.event(Kind::Link, QStringLiteral("line %1").arg(n));
        settle();

        EXPECT_EQ(fingerprint(path(planted)), plantedBefore);
        EXPECT_EQ(fingerprint(QDir(elsewhere.path()).filePath("theirs")), targetBefore);
        EXPECT_EQ(fingerprint(QDir(elsewhere.path()).filePath("made-by-us")), "nothing");
        for (const QString &name : ownLogs)
            EXPECT_TRUE(contents(path(name)) == QByteArray(900, 'o')) << name.toStdString() << " changed or gone";
        if (c.outcome == Planted::Ignored) {
            EXPECT_TRUE(log.isWriting());
            EXPECT_EQ(linesOf(path(today)).size(), 20);
            EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
        } else {
            EXPECT_FALSE(log.isWriting());
            EXPECT_EQ(boxes.size(), 1u);
            if (!boxes.empty()) {
                EXPECT_EQ(boxes[0], "Cannot write the audit log in \"" + dir.path() + "\": " + planted + " "
                                        + c.reason + ". The console goes on without it.");
            }
        }
    }
}

struct FolderCase
{
    const char *what;
    mode_t mode;
    bool givenAway;
    const char *problem; // empty: taken
};

TEST_F(AuditLogTest, AFolderAnotherUserMayWriteInIsRefusedWithOneBox)
{
    const std::vector<FolderCase> cases = {
        {"writable by all", 0777, false, "other users may write in the folder (mode 0777)"},
        {"writable by all, sticky as /tmp", 01777, false, "other users may write in the folder (mode 1777)"},
        {"writable by its group", 0770, false, "other users may write in the folder (mode 0770)"},
        {"writable by others but not its group", 0702, false, "other users may write in the folder (mode 0702)"},
        {"another user's", 0755, true, "the folder belongs to another user (uid 65534)"},
        {"the console user's alone", 0700, false, ""},
        {"readable by all", 0755, false, ""},
    };
    for (const FolderCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir parent;
        ASSERT_TRUE(parent.isValid());
        const QString folder = QDir(parent.path()).filePath("logs");
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.mode), 0);
        if (c.givenAway) {
            ASSERT_TRUE(giveAway(folder));
        }
        boxes.clear();

        TrafficRecord record(clock);
        AuditLog log(clock, showBox);
        record.addLineListener([&log](const TrafficRecord::Line &line) { log.append(line); });
        const QString refused = log.setFolder(folder);
        for (int n = 0; n < 20; ++n)
            record.event(Kind::Link, QStringLiteral("line %1").arg(n));
        settle();

        const QStringList held = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        if (*c.problem) {
            // Said at once too, for a caller that cannot go on without the log.
            EXPECT_EQ(refused, "Cannot write the audit log in \"" + folder + "\": " + c.problem);
            EXPECT_FALSE(log.isWriting());
            EXPECT_TRUE(held.isEmpty()) << held.join(' ').toStdString();
            EXPECT_EQ(boxes.size(), 1u);
            if (!boxes.empty()) {
                EXPECT_EQ(boxes[0], "Cannot write the audit log in \"" + folder + "\": " + c.problem
                                        + ". The console goes on without it.");
            }
        } else {
            EXPECT_EQ(refused, QString());
            EXPECT_TRUE(log.isWriting());
            EXPECT_EQ(held, QStringList{dayFile(2026, 12, 15)});
            EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
        }
    }
}

// Two modules of one gateway given one folder write into one day's file;
// each line names its module, so that the same event of each is told apart.
TEST_F(AuditLogTest, ModulesSharingAFolderAreNamedInEachLine)
{
    TrafficRecord hallRecord(clock);
    TrafficRecord yardRecord(clock);
    AuditLog hall(clock, showBox);
    AuditLog yard(clock, showBox);
    hall.setModuleName(QStringLiteral("hall"));
    yard.setModuleName(QStringLiteral("yard-2.a"));
    hallRecord.addLineListener([&hall](const TrafficRecord::Line &line) { hall.append(line); });
    yardRecord.addLineListener([&yard](const TrafficRecord::Line &line) { yard.append(line); });
    ASSERT_EQ(hall.setFolder(dir.path()), QString());
    ASSERT_EQ(yard.setFolder(dir.path()), QString());

    hallRecord.event(Kind::Link, "module connected from 127.0.0.1");
    ++now;
    yardRecord.event(Kind::Link, "module connected from 127.0.0.1");
    ++now;
    hallRecord.command("GET /input?PW=pw&", "pw", true);
    EXPECT_EQ(linesOf(path(dayFile(2026, 12, 15))),
              (QByteArrayList{"2026-12-15T14:02:03.123+01:00  hall  link   module connected from 127.0.0.1",
                              "2026-12-15T14:02:03.124+01:00  yard-2.a  link   module connected from 127.0.0.1",
                              "2026-12-15T14:02:03.125+01:00  hall  send   GET /input?PW=********&"}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{dayFile(2026, 12, 15)});
    EXPECT_TRUE(boxes.empty());
}

// With no mask at all, what the log asks for is what it gets.
TEST_F(AuditLogTest, AFolderTheLogMakesIsItsUsersAndGroupsOnly)
{
    const ScopedUmask noMask(0);
    const QString folder = path("made/for/logs");
    AuditLog log(clock, showBox);
    log.setFolder(folder);
    ASSERT_TRUE(log.isWriting());
    for (const QString &made : {path("made"), path("made/for"), folder})
        EXPECT_EQ(modeOf(made), 0750) << made.toStdString();
    EXPECT_EQ(modeOf(QDir(folder).filePath(dayFile(2026, 12, 15))), 0640);
    EXPECT_TRUE(boxes.empty());
}

// Tests run as root here, and root writes whatever the permission bits say:
// each folder below fails for root too.
TEST_F(AuditLogTest, AFolderThatCannotBeWrittenShowsOneBoxAndTheConsoleGoesOn)
{
    const struct
    {
        const char *name;
        std::function<QString()> folder;
        const char *error;
    } cases[] = {
        {"under a regular file",
         [this] {
             QFile(path("plain")).open(QIODevice::WriteOnly);
             return path("plain/logs");
         },
         "Not a directory (20)"},
        {"a regular file itself",
         [this] {
             QFile(path("plain")).open(QIODevice::WriteOnly);
             return path("plain");
         },
         "Not a directory (20)"},
        {"today's file name taken by a folder",
         [this] {
             QDir(dir.path()).mkpath("logs/" + dayFile(2026, 12, 15));
             return path("logs");
         },
         "Is a directory (21)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        boxes.clear();
        const QString folder = c.folder();
        TrafficRecord record(clock);
        AuditLog log(clock, showBox);
        record.addLineListener([&log](const TrafficRecord::Line &line) { log.append(line); });
        log.setFolder(folder);
        EXPECT_FALSE(log.isWriting());
        settle();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "Cannot write the audit log in \"" + folder + "\": " + c.error
                                + ". The console goes on without it.");

        // The box has been shown and closed: a box per line would show now.
        for (int n = 0; n < 20; ++n)
            record.event(Kind::Link, QStringLiteral("line %1").arg(n));
        settle();
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_EQ(record.lines().size(), 20u);
    }
}

// The reporter shows one error box at a time and drops the errors raised
// meanwhile; the log's box comes all the same.
TEST_F(AuditLogTest, TheBoxComesThoughAnErrorBoxIsOnItsWay)
{
    ErrorReporter::instance().reportError("'Z' ist kein g\u00fcltiger Integerwert");
    QFile(path("plain")).open(QIODevice::WriteOnly);
    AuditLog log(clock, showBox);
    log.setFolder(path("plain"));
    settle();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "'Z' ist kein g\u00fcltiger Integerwert.");
    EXPECT_TRUE(boxes[1].startsWith("Cannot write the audit log in")) << boxes[1].toStdString();
}

// A file size limit fails the write the way a full disk does, for root too.
TEST_F(AuditLogTest, AWriteThatFailsLaterShowsOneBoxAndStopsTheLog)
{
    TrafficRecord record(clock);
    AuditLog log(clock, showBox);
    record.addLineListener([&log](const TrafficRecord::Line &line) { log.append(line); });
    log.setFolder(dir.path());
    record.event(Kind::Link, "before");
    const QString file = path(dayFile(2026, 12, 15));
    const qint64 before = QFileInfo(file).size();

    rlimit was = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = was;
    limit.rlim_cur = rlim_t(before + 100);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (int n = 0; n < 20; ++n)
        record.event(Kind::Link, QStringLiteral("line %1").arg(n));
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldHandler);
    const qint64 atFailure = QFileInfo(file).size();
    EXPECT_FALSE(log.isWriting());

    record.event(Kind::Link, "after");
    settle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Stopped writing the audit log in \"" + dir.path()
                            + "\": File too large (27). The console goes on without it.");
    EXPECT_EQ(QFileInfo(file).size(), atFailure);
    EXPECT_LE(atFailure, before + 100);
    EXPECT_EQ(record.lines().size(), 22u);
}

// The writer is killed while it writes as fast as it can: every line it
// acknowledged is in the file, whole and in order, and at most the line
// being written when it died is cut short.
TEST_F(AuditLogTest, EveryLineHandledBeforeTheConsoleIsKilledIsInTheFile)
{
    constexpr quint64 kAcknowledged = 3000;
    QProcess writer;
    writer.start(AUDIT_LOG_WRITER, {dir.path()});
    ASSERT_TRUE(writer.waitForStarted(5000));
    QByteArray acks;
    quint64 last = 0;
    while (last < kAcknowledged) {
        ASSERT_TRUE(writer.waitForReadyRead(10'000)) << "acknowledged " << last;
        acks += writer.readAllStandardOutput();
        const qsizetype end = acks.lastIndexOf('\n');
        if (end > 0)
            last = acks.left(end).split('\n').back().toULongLong();
    }
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(5000));
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);

    // The same lines made here, the same way.
    quint64 number = 0;
    const TrafficRecord::Clock feedClock = [&number] { return auditfeed::timeOf(number); };
    TrafficRecord record(feedClock);
    AuditLog format(feedClock);
    const QByteArray file = contents(path(dayFile(2026, 12, 15)));
    QByteArrayList lines = file.split('\n');
    const QByteArray cut = lines.takeLast(); // empty unless a line was cut short
    ASSERT_GE(quint64(lines.size()), last);
    for (const QByteArray &line : lines) {
        ++number;
        auditfeed::feed(record, number);
        ASSERT_EQ(line + '\n', format.format(record.lines().back())) << "line " << number;
    }
    ++number;
    auditfeed::feed(record, number);
    EXPECT_TRUE(format.format(record.lines().back()).startsWith(cut));
    EXPECT_FALSE(file.contains(QByteArray(auditfeed::kPassword.data())));
    EXPECT_TRUE(file.contains("PW=********&"));
}

// The console's own record, through ModuleSession::setLogFolder: every kind
// of line the window records reaches the file, in the record's order.
class AuditLogWindowTest : public WindowFixture
{
protected:
    // Writes the console's log into a fresh folder; returns the folder.
    QString logHere()
    {
        const QString folder = QDir(dir.path()).filePath("audit");
        session()->setLogFolder(folder);
        return folder;
    }

    // Every line of every file in the folder, oldest file first.
    static QByteArrayList written(const QString &folder)
    {
        QByteArrayList lines;
        for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name))
            lines << linesOf(QDir(folder).filePath(name));
        return lines;
    }

    static qint64 bytesIn(const QString &folder)
    {
        qint64 bytes = 0;
        for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files))
            bytes += file.size();
        return bytes;
    }

    QTemporaryDir dir;
};

TEST_F(AuditLogWindowTest, TheConsoleWritesWhatItRecordsIntoTheFolderSet)
{
    const QString folder = logHere();
    edit("ed_password")->setText("Pw&?PW=.*7f3a9");
    FakeModule module;
    connectModule(module);
    module.send("counterZ;1\r");
    ASSERT_TRUE(waitForBoxes(1));
    module.leave();
    ASSERT_TRUE(QTest::qWaitFor([this] { return status() == "Listening"; }, FakeModule::kTimeoutMs));
    QTest::mouseClick(button("bt_listenstop"), Qt::LeftButton);
    session()->setLogFolder({});

    // After midnight the lines go on in the next day's file.
    const QByteArrayList written = AuditLogWindowTest::written(folder);
    QByteArrayList recorded;
    for (const auto &line : session()->record().lines()) {
        const QString word = TrafficRecord::kindWord(line.kind);
        recorded << (word + QString(7 - word.size(), ' ') + TrafficRecord::text(line)).toUtf8();
    }
    ASSERT_EQ(written.size(), recorded.size());
    for (qsizetype i = 0; i < written.size(); ++i)
        EXPECT_EQ(written[i].mid(31), recorded[i]) << written[i].toStdString();
    EXPECT_TRUE(written.join('\n').contains("send   GET /output?PW=********&"));
    EXPECT_TRUE(written.join('\n').contains("error  'Z' ist kein g\u00fcltiger Integerwert."));
    EXPECT_FALSE(written.join('\n').contains("7f3a9"));
    EXPECT_EQ(boxes.size(), 1u);
}

// The operator's clicks are marked as the window's in the log; the first
// read of the module served and polling's reads are not.
TEST_F(AuditLogWindowTest, TheOperatorsCommandsAreMarkedAsTheWindowsInTheLog)
{
    const QString folder = logHere();
    FakeModule module;
    connectModule(module);
    QTest::mouseClick(button("bt_counter_clear3"), Qt::LeftButton);
    ASSERT_TRUE(module.expect("GET /counterclear3?PW=&"));
    // One tick, the test's own: the timer stopped first.
    session()->setPollingInterval(0);
    session()->setPolling(protocol::Group::Input, true);
    session()->poll();
    ASSERT_TRUE(module.expect("GET /input?PW=&"));
    QTest::mouseClick(button("bt_listenstop"), Qt::LeftButton);
    session()->setLogFolder({});

    const QByteArrayList written = AuditLogWindowTest::written(folder);
    QByteArrayList sends;
    for (const QByteArray &line : written) {
        if (line.contains("send   "))
            sends << line.mid(31);
    }
    EXPECT_EQ(sends, (QByteArrayList{"send   GET /output?PW=********&", "[window]  send   GET /counterclear3?PW=********&",
                                     "send   GET /input?PW=********&"}));
}

// A module that echoes the commands it gets shows no password in the view or
// the log, neither the one in the field when it echoes, nor the one the
// command was built with before the operator changed or cleared the field.
TEST_F(AuditLogWindowTest, AnEchoOfAnOldPasswordIsMaskedInTheRecordAndTheLog)
{
    const QString folder = logHere();
    edit("ed_password")->setText("0ld-7f3a9");
    FakeModule module;
    connectModule(module);
    for (const QString password : {"n3w", ""}) {
        edit("ed_password")->setText(password);
        module.send("GET /output?PW=0ld-7f3a9&\routput;0001\r");
        ASSERT_TRUE(QTest::qWaitFor([this] { return box("cb_output", 0)->isChecked(); }, FakeModule::kTimeoutMs));
        box("cb_output", 0)->setChecked(false);
    }
    QTest::mouseClick(button("bt_listenstop"), Qt::LeftButton);

    const QByteArray log = written(folder).join('\n');
    EXPECT_TRUE(log.contains("recv   GET /output?PW=********&\\routput;0001\\r")) << log.toStdString();
    EXPECT_FALSE(log.contains("0ld")) << log.toStdString();
    for (const auto &line : session()->record().lines())
        EXPECT_FALSE(TrafficRecord::text(line).contains("0ld")) << TrafficRecord::text(line).toStdString();
}

// A host that can reach the port and connects again and again, closed each
// time: refused for not being the module's address, or turned away because a
// module is served. The first is written at once, the rest are summed up,
// and the module is served all the same.
struct RefusalFloodCase : cases::Named
{
    const char *moduleAddress; // set before listening; empty: any
    bool moduleFirst;          // the module is served before the flood
    const char *first;         // the line for the first of the flood
    const char *summary;       // a pattern for the lines that sum up the rest
};

using RefusalFloodTest = cases::Test<RefusalFloodCase, AuditLogWindowTest>;

TEST_P(RefusalFloodTest, IsSummedUpInALineOrTwoAndTheModuleIsServed)
{
    constexpr int kClients = 3000;
    constexpr qint64 kMostBytes = 20 * 1024;
    const RefusalFloodCase &flood = GetParam();
    const QString folder = logHere();
    edit("ed_password")->setText("s3cret");
    form->setModuleAddress(flood.moduleAddress);
    const quint16 port = listenOn("0");
    ASSERT_NE(port, 0);

    RawClient module;
    const auto serveModule = [&] {
        ASSERT_TRUE(module.bindTo("127.0.0.2"));
        ASSERT_TRUE(module.connectTo(port));
        QByteArray greeting;
        ASSERT_TRUE(waitUntil([&] { return (greeting += module.readAvailable()) == "GET /output?PW=s3cret&"; },
                              FakeModule::kTimeoutMs));
        EXPECT_EQ(status(), "Connected to 127.0.0.2");
    };
    if (flood.moduleFirst)
        serveModule();
    if (HasFatalFailure())
        return;

    const qint64 before = bytesIn(folder);
    for (int n = 0; n < kClients; ++n) {
        RawClient client;
        ASSERT_TRUE(client.bindTo("127.0.0.1"));
        ASSERT_TRUE(client.connectTo(port)) << n;
        ASSERT_TRUE(waitUntil([&] { return client.isClosedByPeer(); }, FakeModule::kTimeoutMs)) << n;
    }
    if (!flood.moduleFirst)
        serveModule();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(module.write("output;0003\r"));
    ASSERT_TRUE(waitUntil([this] { return box("cb_output", 1)->isChecked(); }, FakeModule::kTimeoutMs));
    EXPECT_EQ(server()->activeConnections(), 1);

    // Stop Listen writes what was summed up so far.
    QTest::mouseClick(button("bt_listenstop"), Qt::LeftButton);
    const qint64 added = bytesIn(folder) - before;
    RecordProperty("audit_log_bytes_added", int(added));
    EXPECT_LT(added, kMostBytes);

    // Every client is accounted for, once.
    const QRegularExpression summary(QStringLiteral("^(\\d+) %1$").arg(flood.summary));
    int accounted = 0;
    int lines = 0;
    const QString linkWord = QStringLiteral("link   ");
    for (const QByteArray &line : written(folder)) {
        const QString text = QString::fromUtf8(line.mid(31));
        if (!text.startsWith(linkWord))
            continue;
        const QString event = text.mid(linkWord.size());
        if (event == QLatin1String(flood.first)) {
            ++accounted;
            ++lines;
        } else if (const QRegularExpressionMatch match = summary.match(event); match.hasMatch()) {
            accounted += match.captured(1).toInt();
            ++lines;
        }
    }
    EXPECT_EQ(accounted, kClients);
    EXPECT_LE(lines, 3);
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Floods, RefusalFloodTest,
    testing::Values(RefusalFloodCase{"NotTheModuleAddress", "127.0.0.2", false,
                                     "client from 127.0.0.1 refused: not the module address",
                                     "clients? from 127\\.0\\.0\\.1 refused: not the module address"},
                    RefusalFloodCase{"AModuleIsServed", "", true, "extra client from 127.0.0.1 turned away",
                                     "extra clients? from 127\\.0\\.0\\.1 turned away"}),
    cases::byName);

// Refusals summed up but not yet written are written as the console closes.
TEST_F(AuditLogWindowTest, RefusalsNotYetSummedUpAreWrittenAsTheConsoleCloses)
{
    const QString folder = logHere();
    form->setModuleAddress("127.0.0.2");
    const quint16 port = listenOn("0");
    for (int n = 0; n < 4; ++n) {
        RawClient client;
        ASSERT_TRUE(client.bindTo("127.0.0.3"));
        ASSERT_TRUE(client.connectTo(port));
        ASSERT_TRUE(waitUntil([&] { return client.isClosedByPeer(); }, FakeModule::kTimeoutMs)) << n;
    }
    closeWindow();

    const QByteArray log = written(folder).join('\n');
    EXPECT_TRUE(log.contains("link   client from 127.0.0.3 refused: not the module address\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("link   3 clients from 127.0.0.3 refused: not the module address")) << log.toStdString();
}

} // namespace
