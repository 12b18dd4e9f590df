// The gateway's history from outside: a module served with --history, its
// changes read back through --export-history as CSV while the gateway
// writes and after it ended; the export's refusals; and a history file that
// cannot be kept, told in one line while the module is served on.

#include "FakeModule.h"
#include "GatewayProcess.h"
#include "HistoryStore.h"
#include "LocalSockets.h"
#include "NamedCases.h"
#include "QtPrinters.h"
#include "Wait.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kGateway = GATEWAY_PROGRAM;
const QString kHeader = QStringLiteral("time,module,channel,value,total");

using local_sockets::Family;
using local_sockets::State;

// One row of the export.
struct Row
{
    QDateTime time;
    QString module;
    QString channel;
    QString value;
    QString total;
};

// The export as rows; the header is checked, a row that is no five fields
// or whose time is no ISO 8601 time with milliseconds and offset fails.
std::vector<Row> parseCsv(const QByteArray &csv)
{
    std::vector<Row> rows;
    QStringList lines = QString::fromUtf8(csv).split(u'\n');
    EXPECT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().isEmpty()) << "the last line ends with a line end";
    lines.removeLast();
    EXPECT_EQ(lines.value(0), kHeader);
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QStringList fields = lines[n].split(u',');
        EXPECT_EQ(fields.size(), 5) << lines[n].toStdString();
        if (fields.size() != 5)
            continue;
        // 2027-01-03T21:04:05.123+01:00: milliseconds, and an offset or Z.
        static const QRegularExpression form(
            QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));
        EXPECT_TRUE(form.match(fields[0]).hasMatch()) << fields[0].toStdString();
        const QDateTime time = QDateTime::fromString(fields[0], Qt::ISODateWithMs);
        EXPECT_TRUE(time.isValid()) << fields[0].toStdString();
        rows.push_back({time, fields[1], fields[2], fields[3], fields[4]});
    }
    return rows;
}

// Each channel's values in time order, "unknown" included: "input1" ->
// {"0", "1", "unknown"}; a counter's value with its total: "5/22".
std::map<QString, QStringList> byChannel(const std::vector<Row> &rows, const QString &module)
{
    std::map<QString, QStringList> channels;
    for (const Row &row : rows) {
        if (row.module != module)
            continue;
        channels[row.channel] += row.total.isEmpty() ? row.value : row.value + u'/' + row.total;
    }
    return channels;
}

// The channel's values but the gaps.
QStringList known(QStringList values)
{
    values.removeAll(QStringLiteral("unknown"));
    return values;
}

class GatewayHistoryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_GE(m_socket.get(), 0);
        m_port = local_sockets::portOf(m_socket.get());
    }

    std::string file(const QString &name, const QByteArray &content, mode_t mode = 0600) const
    {
        return writeGatewayFile(m_dir, name, content, mode);
    }

    QString history() const { return m_dir.filePath(QStringLiteral("history.sqlite")); }

    // The gateway of one module named hall, taking the socket of m_port by
    // its name, its inputs polled.
    std::unique_ptr<GatewayProcess> startHall(std::vector<std::string> more = {})
    {
        const std::string config =
            file(QStringLiteral("gateway.conf"), "[module.hall]\npoll=inputs\ninterval=50\n", 0644);
        std::vector<std::string> arguments{"--config", config, "--watch"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        GatewayProcess::Start start;
        start.arguments = arguments;
        start.namedSockets = {{m_socket.get(), "hall"}};
        return std::make_unique<GatewayProcess>(kGateway, start);
    }

    struct Exported
    {
        std::optional<int> exitCode;
        QByteArray output;
        QStringList errorLines;
    };
    // mirad-ascii-gateway --export-history ..., to its end.
    static Exported exportHistory(const std::vector<std::string> &arguments)
    {
        std::vector<std::string> all{"--export-history"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        GatewayProcess process(kGateway, {all, -1, {}, {}, {}});
        Exported exported;
        if (!process.waitForExit()) {
            ADD_FAILURE() << "the export did not end";
            process.signal(SIGKILL);
            process.waitForExit();
            return exported;
        }
        exported.exitCode = process.exitCode();
        exported.output = process.output();
        exported.errorLines = process.errorLines();
        return exported;
    }

    QTemporaryDir m_dir;
    local_sockets::Fd m_socket = local_sockets::boundSocket(Family::IPv4, State::Listening);
    quint16 m_port = 0;
};

// Each change the module makes is a row naming its module, read back while
// the gateway writes (a reader beside the writer) and after it ended, when
// every channel becomes unknown: the file never claims a value for a time
// the gateway was not there. A counter that goes down was reset: its total
// carries on.
TEST_F(GatewayHistoryTest, RecordsEachChangeAndExportsItBack)
{
    const QDateTime began = QDateTime::currentDateTime().addSecs(-1);
    auto gateway = startHall({"--history", history().toStdString()});
    FakeModule module;
    ASSERT_TRUE(module.connectTo(m_port));
    ASSERT_TRUE(module.expect("GET /output?PW=&")) << gateway->errorLines().join(u'\n').toStdString();

    const auto says = [&](const QByteArray &reply, const QString &kind, int channel, const QJsonValue &value) {
        module.send(reply);
        return gateway->waitForWatchLine([&](const QJsonObject &line) {
            return line.value(u"kind").toString() == kind && line.value(u"channel").toInt() == channel
                   && line.value(u"value") == value;
        });
    };
    ASSERT_TRUE(says("output;0005\r", QStringLiteral("output"), 2, true));
    ASSERT_TRUE(says("input;0001\r", QStringLiteral("input"), 0, true));
    ASSERT_TRUE(says("input;0003\r", QStringLiteral("input"), 1, true));
    ASSERT_TRUE(says("counter3;17\r", QStringLiteral("counter"), 3, QStringLiteral("17")));
    // Gone down: the module was reset, and counted 5 since.
    ASSERT_TRUE(says("counter3;5\r", QStringLiteral("counter"), 3, QStringLiteral("5")));

    // Readable while the gateway writes: a commit a second, a counter at most
    // once a second.
    const QStringList counter = {QStringLiteral("17/17"), QStringLiteral("5/22")};
    Exported running;
    ASSERT_TRUE(waitUntil(
        [&] {
            running = exportHistory({history().toStdString(), "--from", "-1h", "--module", "hall"});
            return running.exitCode == 0 && known(byChannel(parseCsv(running.output), "hall")["counter3"]) == counter;
        },
        GatewayProcess::kTimeoutMs))
        << running.output.toStdString() << running.errorLines.join(u'\n').toStdString();
    EXPECT_TRUE(gateway->isRunning());

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);
    EXPECT_TRUE(gateway->problemLines().isEmpty()) << gateway->errorLines().join(u'\n').toStdString();

    const Exported after = exportHistory({history().toStdString(), "--from", "-1h"});
    ASSERT_EQ(after.exitCode, 0) << after.errorLines.join(u'\n').toStdString();
    EXPECT_TRUE(after.errorLines.isEmpty()) << after.errorLines.join(u'\n').toStdString();
    const std::vector<Row> rows = parseCsv(after.output);
    std::map<QString, QStringList> channels = byChannel(rows, "hall");
    EXPECT_EQ(known(channels["output0"]), QStringList{"1"});
    EXPECT_EQ(known(channels["output1"]), QStringList{"0"});
    EXPECT_EQ(known(channels["output2"]), QStringList{"1"});
    EXPECT_EQ(known(channels["input0"]), QStringList{"1"});
    EXPECT_EQ(known(channels["input1"]), (QStringList{"0", "1"}));
    EXPECT_EQ(known(channels["input11"]), QStringList{"0"});
    EXPECT_EQ(known(channels["counter3"]), counter);
    // Never polled, never read: no row.
    EXPECT_EQ(channels.count("counter0"), 0U);
    for (const char *channel : {"output0", "input1", "counter3"}) {
        EXPECT_EQ(channels[channel].value(channels[channel].size() - 1), "unknown") << channel;
    }
    const QDateTime ended = QDateTime::currentDateTime().addSecs(1);
    for (std::size_t n = 0; n < rows.size(); ++n) {
        EXPECT_EQ(rows[n].module, "hall");
        EXPECT_LE(began, rows[n].time) << rows[n].time.toString(Qt::ISODateWithMs).toStdString();
        EXPECT_LE(rows[n].time, ended) << rows[n].time.toString(Qt::ISODateWithMs).toStdString();
        if (n > 0) {
            EXPECT_LE(rows[n - 1].time, rows[n].time);
        }
    }

    // The totals outlive the run beside the history, the module's own file.
    QFile totals(m_dir.filePath(QStringLiteral("counter-totals-hall.json")));
    ASSERT_TRUE(totals.open(QIODevice::ReadOnly));
    EXPECT_TRUE(totals.readAll().contains(R"({"channel":3,"last":"5","total":"22"})"));

    // A range that ends before anything was recorded holds no row.
    const Exported before = exportHistory({history().toStdString(), "--from", "-2h", "--to", "-1h"});
    ASSERT_EQ(before.exitCode, 0);
    EXPECT_EQ(before.output, (kHeader + u'\n').toUtf8());
}

// Many modules, one file: each row names its module, and --module keeps one.
TEST_F(GatewayHistoryTest, ModulesShareTheFileEachRowNamingItsModule)
{
    const local_sockets::Fd yardSocket = local_sockets::boundSocket(Family::IPv4, State::Listening);
    ASSERT_GE(yardSocket.get(), 0);
    const std::string config = file(QStringLiteral("modules.conf"),
                                    "[module.hall]\npoll=inputs\ninterval=50\n[module.yard]\npoll=inputs\ninterval=50\n",
                                    0644);
    GatewayProcess::Start start;
    start.arguments = {"--config", config, "--watch", "--history", history().toStdString()};
    start.namedSockets = {{m_socket.get(), "hall"}, {yardSocket.get(), "yard"}};
    GatewayProcess gateway(kGateway, start);
    FakeModule hall;
    FakeModule yard;
    ASSERT_TRUE(hall.connectTo(m_port));
    ASSERT_TRUE(yard.connectTo(local_sockets::portOf(yardSocket.get())));
    ASSERT_TRUE(hall.expect("GET /output?PW=&")) << gateway.errorLines().join(u'\n').toStdString();
    ASSERT_TRUE(yard.expect("GET /output?PW=&")) << gateway.errorLines().join(u'\n').toStdString();
    hall.send("input;0001\r");
    yard.send("input;0800\r");
    ASSERT_TRUE(gateway.waitForWatchLine([](const QJsonObject &line) {
        return line.value(u"module").toString() == u"yard" && line.value(u"kind").toString() == u"input"
               && line.value(u"channel").toInt() == 11 && line.value(u"value").toBool();
    }));
    ASSERT_TRUE(gateway.waitForWatchLine([](const QJsonObject &line) {
        return line.value(u"module").toString() == u"hall" && line.value(u"kind").toString() == u"input"
               && line.value(u"channel").toInt() == 0 && line.value(u"value").toBool();
    }));
    gateway.signal(SIGTERM);
    ASSERT_TRUE(gateway.waitForExit());
    EXPECT_EQ(gateway.exitCode(), 0);

    const Exported every = exportHistory({history().toStdString(), "--from", "-1h"});
    ASSERT_EQ(every.exitCode, 0) << every.errorLines.join(u'\n').toStdString();
    const std::vector<Row> rows = parseCsv(every.output);
    EXPECT_EQ(known(byChannel(rows, "hall")["input0"]), QStringList{"1"});
    EXPECT_EQ(known(byChannel(rows, "hall")["input11"]), QStringList{"0"});
    EXPECT_EQ(known(byChannel(rows, "yard")["input0"]), QStringList{"0"});
    EXPECT_EQ(known(byChannel(rows, "yard")["input11"]), QStringList{"1"});

    const Exported one = exportHistory({history().toStdString(), "--from", "-1h", "--module", "yard"});
    ASSERT_EQ(one.exitCode, 0) << one.errorLines.join(u'\n').toStdString();
    const std::vector<Row> yardRows = parseCsv(one.output);
    ASSERT_FALSE(yardRows.empty());
    for (const Row &row : yardRows)
        EXPECT_EQ(row.module, "yard");
    EXPECT_EQ(byChannel(yardRows, "yard"), byChannel(rows, "yard"));
}

// SIGHUP with the history's settings as they were goes on writing the same
// file, with no gap; with another file named, the first is closed (its
// channels unknown from then on) and the rows go on in the new one.
TEST_F(GatewayHistoryTest, AReloadKeepsTheFileUnlessAnotherIsNamed)
{
    const QString first = m_dir.filePath(QStringLiteral("first.sqlite"));
    const QString second = m_dir.filePath(QStringLiteral("second.sqlite"));
    const auto settings = [](const QString &history) {
        return "[history]\nfile=" + history.toUtf8() + "\n[module.hall]\npoll=inputs\ninterval=50\n";
    };
    const std::string config = file(QStringLiteral("modules.conf"), settings(first), 0644);
    GatewayProcess::Start start;
    start.arguments = {"--config", config, "--watch"};
    start.namedSockets = {{m_socket.get(), "hall"}};
    GatewayProcess gateway(kGateway, start);
    FakeModule module;
    ASSERT_TRUE(module.connectTo(m_port));
    ASSERT_TRUE(module.expect("GET /output?PW=&")) << gateway.errorLines().join(u'\n').toStdString();
    const auto input0 = [&](const QByteArray &reply, bool value) {
        module.send(reply);
        return gateway.waitForWatchLine([&](const QJsonObject &line) {
            return line.value(u"kind").toString() == u"input" && line.value(u"channel").toInt() == 0
                   && line.value(u"value").toBool() == value;
        });
    };
    const auto reloaded = [&](int times) {
        return waitUntil(
            [&] { return gateway.errorLines().filter(QStringLiteral("settings read again")).size() == times; },
            GatewayProcess::kTimeoutMs);
    };
    ASSERT_TRUE(input0("input;0001\r", true));

    gateway.signal(SIGHUP);
    ASSERT_TRUE(reloaded(1)) << gateway.errorLines().join(u'\n').toStdString();
    ASSERT_TRUE(input0("input;0000\r", false));
    // Both changes in the first file before it is let go.
    ASSERT_TRUE(waitUntil(
        [&] {
            const Exported exported = exportHistory({first.toStdString(), "--from", "-1h"});
            return known(byChannel(parseCsv(exported.output), "hall")["input0"]) == QStringList({"1", "0"});
        },
        GatewayProcess::kTimeoutMs));

    writeGatewayFile(m_dir, QStringLiteral("modules.conf"), settings(second), 0644);
    gateway.signal(SIGHUP);
    ASSERT_TRUE(reloaded(2)) << gateway.errorLines().join(u'\n').toStdString();
    ASSERT_TRUE(input0("input;0001\r", true));
    gateway.signal(SIGTERM);
    ASSERT_TRUE(gateway.waitForExit());
    EXPECT_EQ(gateway.exitCode(), 0);
    EXPECT_TRUE(gateway.problemLines().filter(QStringLiteral("history")).isEmpty())
        << gateway.errorLines().join(u'\n').toStdString();

    // No gap at the first reload: unknown only once the file was let go.
    const Exported kept = exportHistory({first.toStdString(), "--from", "-1h", "--module", "hall"});
    ASSERT_EQ(kept.exitCode, 0) << kept.errorLines.join(u'\n').toStdString();
    EXPECT_EQ(byChannel(parseCsv(kept.output), "hall")["input0"], QStringList({"1", "0", "unknown"}));
    const Exported moved = exportHistory({second.toStdString(), "--from", "-1h", "--module", "hall"});
    ASSERT_EQ(moved.exitCode, 0) << moved.errorLines.join(u'\n').toStdString();
    EXPECT_EQ(byChannel(parseCsv(moved.output), "hall")["input0"], QStringList({"1", "unknown"}));
}

// A file refused at start is tried again by a reload, once mended.
TEST_F(GatewayHistoryTest, AReloadTriesARefusedFileAgain)
{
    const std::string path = file(QStringLiteral("history.sqlite"), {}, 0600);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const std::string config = file(QStringLiteral("modules.conf"),
                                    "[history]\nfile=" + QByteArray::fromStdString(path)
                                        + "\n[module.hall]\npoll=inputs\ninterval=50\n",
                                    0644);
    GatewayProcess::Start start;
    start.arguments = {"--config", config, "--watch"};
    start.namedSockets = {{m_socket.get(), "hall"}};
    GatewayProcess gateway(kGateway, start);
    ASSERT_TRUE(gateway.waitForErrorLine(QStringLiteral("; the modules are served without a history")))
        << gateway.errorLines().join(u'\n').toStdString();

    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    gateway.signal(SIGHUP);
    ASSERT_TRUE(gateway.waitForErrorLine(QStringLiteral("settings read again")))
        << gateway.errorLines().join(u'\n').toStdString();
    FakeModule module;
    ASSERT_TRUE(module.connectTo(m_port));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));
    module.send("input;0001\r");
    ASSERT_TRUE(gateway.waitForWatchLine([](const QJsonObject &line) {
        return line.value(u"kind").toString() == u"input" && line.value(u"channel").toInt() == 0;
    }));
    gateway.signal(SIGTERM);
    ASSERT_TRUE(gateway.waitForExit());
    EXPECT_EQ(gateway.problemLines().filter(QStringLiteral("history")).size(), 1)
        << gateway.errorLines().join(u'\n').toStdString();

    const Exported exported = exportHistory({path, "--from", "-1h", "--module", "hall"});
    ASSERT_EQ(exported.exitCode, 0) << exported.errorLines.join(u'\n').toStdString();
    EXPECT_EQ(known(byChannel(parseCsv(exported.output), "hall")["input0"]), QStringList{"1"});
}

// A history file that cannot be kept is one line on standard error, naming
// it; the module is served and polled on, and the gateway ends as usual.
struct UnkeptCase : cases::Named
{
    QByteArray content;
    mode_t mode;
};

using UnkeptHistoryTest = cases::Test<UnkeptCase, GatewayHistoryTest>;

TEST_P(UnkeptHistoryTest, IsOneLineAndTheModuleIsPolledOn)
{
    const UnkeptCase &row = GetParam();
    const std::string path = file(QStringLiteral("history.sqlite"), row.content, row.mode);
    // Past the umask.
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
    auto gateway = startHall({"--history", path});
    FakeModule module;
    ASSERT_TRUE(module.connectTo(m_port));
    ASSERT_TRUE(module.expect("GET /output?PW=&")) << gateway->errorLines().join(u'\n').toStdString();
    module.send("output;0000\r");
    for (int poll = 0; poll < 3; ++poll) {
        ASSERT_TRUE(module.expect("GET /input?PW=&")) << module.received().toStdString();
        module.send("input;0001\r");
    }
    EXPECT_TRUE(gateway->isRunning());
    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);

    const QStringList lines = gateway->problemLines();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("mirad-ascii-gateway: history %1: ").arg(QString::fromStdString(path))))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("; the modules are served without a history")))
        << lines[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnkeptHistoryTest,
    testing::Values(UnkeptCase{{"OthersMayWriteIt"}, {}, 0666},
                    UnkeptCase{{"NoHistoryInIt"}, QByteArray("a shopping list, not a history\n").repeated(200), 0600}),
    cases::byName);

// A disk that fills while the gateway writes (a tmpfs of 96 KiB of its own,
// in a mount namespace of its own) is one line on standard error, said once
// however long it stays full; the module is polled on.
TEST_F(GatewayHistoryTest, AFullDiskIsOneLineAndTheModuleIsPolledOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs of its own needs root";
    const QString full = m_dir.filePath(QStringLiteral("full"));
    ASSERT_TRUE(QDir().mkdir(full));
    // Root in a chroot, or in a container, may have no mount namespace to
    // make: then there is no disk to fill either.
    if (QProcess::execute(QStringLiteral("unshare"),
                          {QStringLiteral("--mount"), QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"),
                           QStringLiteral("-o"), QStringLiteral("size=128k"), QStringLiteral("tmpfs"), full})
        != 0)
        GTEST_SKIP() << "no mount namespace of its own can be made here";
    const std::string path = (full + QStringLiteral("/history.sqlite")).toStdString();
    const std::string config = file(QStringLiteral("gateway.conf"), "[module.hall]\npoll=inputs\ninterval=20\n", 0644);
    GatewayProcess::Start start;
    start.arguments = {"--config", config, "--history", path};
    start.namedSockets = {{m_socket.get(), "hall"}};
    start.through = {"unshare", "--mount", "sh", "-c",
                     "mount -t tmpfs -o size=128k,mode=0700 tmpfs '" + full.toStdString() + "' && exec \"$0\" \"$@\""};
    GatewayProcess gateway(kGateway, start);
    FakeModule module;
    ASSERT_TRUE(module.connectTo(m_port)) << gateway.errorLines().join(u'\n').toStdString();
    ASSERT_TRUE(module.expect("GET /output?PW=&")) << gateway.errorLines().join(u'\n').toStdString();
    module.send("output;0000\r");
    // Every input changes with every poll, until the disk is full and for
    // some 3 s after: the store tries again with each commit, once a second.
    int polls = 0;
    int pollsAfter = 0;
    const bool told = waitUntil(
        [&] {
            // A poll that has come, answered; none: the next look.
            if (module.received().startsWith("GET /input?PW=&") && module.expect("GET /input?PW=&")) {
                module.send(++polls % 2 ? "input;0FFF\r" : "input;0000\r");
                if (!gateway.problemLines().isEmpty())
                    ++pollsAfter;
            }
            return pollsAfter >= 150;
        },
        30'000);
    ASSERT_TRUE(told) << polls << " polls; " << gateway.errorLines().join(u'\n').toStdString();
    EXPECT_TRUE(gateway.isRunning());
    gateway.signal(SIGTERM);
    ASSERT_TRUE(gateway.waitForExit());
    EXPECT_EQ(gateway.exitCode(), 0);
    const QStringList lines = gateway.problemLines();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("mirad-ascii-gateway: history %1: ").arg(QString::fromStdString(path))))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("; the modules are served on"))) << lines[0].toStdString();
}

// The export's refusals: one line on standard error, exit status 1, and
// nothing on standard output.
struct RefusedExportCase : cases::Named
{
    // "@history": a history of module hall; "@text": a file that is none.
    std::vector<std::string> arguments;
    QString line;
};

using RefusedExportTest = cases::Test<RefusedExportCase, GatewayHistoryTest>;

TEST_P(RefusedExportTest, IsOneLineAndStatusOne)
{
    const RefusedExportCase &row = GetParam();
    {
        history::HistoryStore store;
        ASSERT_EQ(store.open(history()), QString());
        store.record(QStringLiteral("hall"), protocol::Group::Input, 0, QDateTime::currentMSecsSinceEpoch(), 1);
    }
    const std::string text = file(QStringLiteral("notes.txt"), QByteArray("no history here\n").repeated(100));
    std::vector<std::string> arguments;
    QString line = row.line;
    for (const std::string &argument : row.arguments) {
        const std::string replaced = argument == "@history" ? history().toStdString()
                                     : argument == "@text"  ? text
                                                            : argument;
        arguments.push_back(replaced);
    }
    line.replace("@history", history());
    line.replace("@text", QString::fromStdString(text));

    const Exported exported = exportHistory(arguments);
    EXPECT_EQ(exported.exitCode, 1);
    EXPECT_TRUE(exported.output.isEmpty()) << exported.output.toStdString();
    ASSERT_EQ(exported.errorLines.size(), 1) << exported.errorLines.join(u'\n').toStdString();
    EXPECT_TRUE(exported.errorLines[0].startsWith("mirad-ascii-gateway: " + line)) << exported.errorLines[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Export, RefusedExportTest,
    testing::Values(
        RefusedExportCase{{"NoHistory"}, {"@text", "--from", "-1h"}, "--export-history '@text': "},
        RefusedExportCase{{"NoFile"}, {"/nonexistent/history.sqlite", "--from", "-1h"},
                          "--export-history '/nonexistent/history.sqlite': "},
        RefusedExportCase{{"FromNoTime"}, {"@history", "--from", "yesterday"},
                          "--from 'yesterday': not a time such as 2027-01-02T18:00:00+01:00"},
        RefusedExportCase{{"ToNoTime"}, {"@history", "--from", "-1h", "--to", "2027-13-01"},
                          "--to '2027-13-01': not a time such as"},
        RefusedExportCase{{"EndsBeforeItBegins"}, {"@history", "--from", "-1h", "--to", "-2h"},
                          "--to '-2h': before --from '-1h'"},
        RefusedExportCase{{"UnknownModule"}, {"@history", "--from", "-1h", "--module", "yard"},
                          "--module 'yard': no such module in @history (it holds hall)"}),
    cases::byName);

} // namespace
