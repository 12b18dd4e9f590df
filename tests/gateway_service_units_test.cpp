// The gateway's service as installed: the service and socket units as the
// service manager reads them (systemd-analyze, where it is installed), and
// the example settings beside them, against each other and against what the
// gateway takes.

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>

namespace {

const QString kService = QStringLiteral(SERVICE_UNIT);
const QString kSocket = QStringLiteral(SOCKET_UNIT);
const QString kModbusSocket = QStringLiteral(MODBUS_SOCKET_UNIT);
const QString kSettings = QStringLiteral(GATEWAY_SETTINGS);
const QString kSettingsPath = QStringLiteral(GATEWAY_SETTINGS_PATH);
const QString kPasswordPath = QStringLiteral(GATEWAY_PASSWORD_PATH);
constexpr double kMostExposure = 2.0;
constexpr int kAnalyzeTimeoutMs = 60000;

// Every Key=value of a unit file, by "Section.Key", in order; a key given
// twice has both values.
std::multimap<QString, QString> readUnit(const QString &path)
{
    std::multimap<QString, QString> entries;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    QString section;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0)
            entries.emplace(section + u'.' + line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return entries;
}

QString only(const std::multimap<QString, QString> &unit, const QString &key)
{
    EXPECT_EQ(unit.count(key), 1u) << key.toStdString();
    const auto found = unit.find(key);
    return found == unit.end() ? QString() : found->second;
}

QStringList all(const std::multimap<QString, QString> &unit, const QString &key)
{
    QStringList values;
    const auto [begin, end] = unit.equal_range(key);
    for (auto it = begin; it != end; ++it)
        values += it->second.split(u' ', Qt::SkipEmptyParts);
    return values;
}

struct Finished
{
    int exitCode = -1;
    QString output;
};

Finished run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Finished result;
    if (!process.waitForFinished(kAnalyzeTimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        result.output = QStringLiteral("did not finish: ") + process.errorString();
        return result;
    }
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

class ServiceUnit : public testing::Test
{
protected:
    void SetUp() override
    {
        m_service = readUnit(kService);
        m_socket = readUnit(kSocket);
    }

    // Where systemd-analyze is; empty where it is not installed.
    static QString analyzer()
    {
        return QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    }

    // What systemd-analyze verify says of these units, but that the
    // service's program is not installed where the tests run (which it
    // reports too); and whether it said that.
    struct Verified
    {
        Finished run;
        QStringList complaints;
        bool programMissing = false;
    };
    Verified verify(const QString &systemdAnalyze, const QStringList &units) const
    {
        const QString program = only(m_service, QStringLiteral("Service.ExecStart")).section(u' ', 0, 0);
        Verified verified{run(systemdAnalyze, QStringList{QStringLiteral("verify"), QStringLiteral("--no-pager")} + units),
                          {}, false};
        const QString missingProgram =
            QStringLiteral("mirad-ascii-gateway.service: Command %1 is not executable: No such file or directory")
                .arg(program);
        for (const QString &line : verified.run.output.split(u'\n', Qt::SkipEmptyParts)) {
            if (line == missingProgram)
                verified.programMissing = true;
            else
                verified.complaints += line;
        }
        return verified;
    }

    std::multimap<QString, QString> m_service;
    std::multimap<QString, QString> m_socket;
};

// What the service manager's own review of its sandbox makes of the unit,
// from 0 (nothing reachable) to 10: at most 2.0, with what it still flags
// printed for the reader.
TEST_F(ServiceUnit, ExposureIsAtMostTwo)
{
    const QString systemdAnalyze = analyzer();
    if (systemdAnalyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    const Finished review = run(systemdAnalyze, {QStringLiteral("security"), QStringLiteral("--offline=true"),
                                            QStringLiteral("--no-pager"), kService});
    ASSERT_EQ(review.exitCode, 0) << review.output.toStdString();

    const QRegularExpressionMatch overall =
        QRegularExpression(QStringLiteral(R"(Overall exposure level for mirad-ascii-gateway\.service: (\d+\.\d+))"))
            .match(review.output);
    ASSERT_TRUE(overall.hasMatch()) << review.output.toStdString();
    const double exposure = overall.captured(1).toDouble();
    std::cout << "exposure " << exposure << "; flagged:\n";
    for (const QString &line : review.output.split(u'\n')) {
        if (line.startsWith(QStringLiteral("✗")))
            std::cout << "  " << line.simplified().toStdString() << '\n';
    }
    RecordProperty("exposure", overall.captured(1).toStdString());
    EXPECT_LE(exposure, kMostExposure) << review.output.toStdString();
}

// systemd-analyze verify loads both units as the service manager would and
// reports any key it does not know or value it cannot take. The program
// itself is not installed where the tests run, which it reports too: that
// one complaint, and no other, is expected.
TEST_F(ServiceUnit, ServiceManagerFindsNothingAmiss)
{
    const QString systemdAnalyze = analyzer();
    if (systemdAnalyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    const Verified verified = verify(systemdAnalyze, {kService, kSocket});
    EXPECT_TRUE(verified.complaints.isEmpty()) << verified.complaints.join(u'\n').toStdString();
    if (verified.programMissing)
        std::cout << "verify: only that the program is not installed here\n";
    else
        EXPECT_EQ(verified.run.exitCode, 0) << verified.run.output.toStdString();
}

// Port 502 for Modbus TCP comes from a socket unit of its own, as port 80
// does: named as the gateway takes it, handed to the gateway's service, and
// no privilege asked for it. The service manager finds nothing amiss in it
// beside the service.
TEST_F(ServiceUnit, ModbusPortComesFromItsOwnSocketUnit)
{
    const auto modbus = readUnit(kModbusSocket);
    EXPECT_EQ(only(modbus, QStringLiteral("Socket.ListenStream")), u"502");
    EXPECT_EQ(only(modbus, QStringLiteral("Socket.FileDescriptorName")), u"modbus");
    EXPECT_EQ(only(modbus, QStringLiteral("Socket.Accept")), u"no");
    EXPECT_EQ(only(modbus, QStringLiteral("Socket.Service")), QFileInfo(kService).fileName());
    // The port is the socket unit's: the service holds no capability for it.
    EXPECT_TRUE(all(m_service, QStringLiteral("Service.CapabilityBoundingSet")).isEmpty());
    EXPECT_TRUE(all(m_service, QStringLiteral("Service.AmbientCapabilities")).isEmpty());

    const QString systemdAnalyze = analyzer();
    if (systemdAnalyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    const Verified verified = verify(systemdAnalyze, {kService, kSocket, kModbusSocket});
    EXPECT_TRUE(verified.complaints.isEmpty()) << verified.complaints.join(u'\n').toStdString();
}

// The password reaches the gateway as a credential: the service manager
// reads root's file and hands a copy over under the name the command line
// asks for; the settings are the installed example's.
TEST_F(ServiceUnit, CommandLineTakesTheSettingsAndTheCredential)
{
    const QStringList command = only(m_service, QStringLiteral("Service.ExecStart")).split(u' ', Qt::SkipEmptyParts);
    const qsizetype config = command.indexOf(QStringLiteral("--config"));
    ASSERT_GE(config, 0);
    ASSERT_LT(config + 1, command.size());
    EXPECT_EQ(command[config + 1], kSettingsPath);

    const qsizetype password = command.indexOf(QStringLiteral("--password-file"));
    ASSERT_GE(password, 0);
    ASSERT_LT(password + 1, command.size());
    const QString credentialPrefix = QStringLiteral("${CREDENTIALS_DIRECTORY}/");
    ASSERT_TRUE(command[password + 1].startsWith(credentialPrefix)) << command[password + 1].toStdString();
    const QString credential = command[password + 1].mid(credentialPrefix.size());
    EXPECT_EQ(only(m_service, QStringLiteral("Service.LoadCredential")), credential + u':' + kPasswordPath);
}

// The history outlives each run and each run's dynamic user: the command
// line names a file in the state folder the service manager keeps for the
// service and hands to each run, the one place beside the log it may write.
TEST_F(ServiceUnit, KeepsTheHistoryInItsStateFolder)
{
    EXPECT_EQ(only(m_service, QStringLiteral("Service.StateDirectory")), u"mirad-ascii-gateway");
    EXPECT_EQ(only(m_service, QStringLiteral("Service.ProtectSystem")), u"strict");
    EXPECT_EQ(only(m_service, QStringLiteral("Service.DynamicUser")), u"yes");
    const QStringList command = only(m_service, QStringLiteral("Service.ExecStart")).split(u' ', Qt::SkipEmptyParts);
    const qsizetype history = command.indexOf(QStringLiteral("--history"));
    ASSERT_GE(history, 0);
    ASSERT_LT(history + 1, command.size());
    EXPECT_EQ(command[history + 1], QStringLiteral("${STATE_DIRECTORY}/history.sqlite"));
}

// What the gateway itself needs stays within reach: its network (a module,
// later a broker, and the journal's local socket), its log folder, and the
// socket the service manager holds for it.
TEST_F(ServiceUnit, LeavesTheGatewayWhatItNeeds)
{
    const QStringList families = all(m_service, QStringLiteral("Service.RestrictAddressFamilies"));
    for (const char *family : {"AF_UNIX", "AF_INET", "AF_INET6"})
        EXPECT_TRUE(families.contains(QLatin1String(family))) << family;
    EXPECT_TRUE(all(m_service, QStringLiteral("Service.PrivateNetwork")).isEmpty());
    EXPECT_TRUE(all(m_service, QStringLiteral("Service.IPAddressDeny")).isEmpty());
    EXPECT_EQ(only(m_service, QStringLiteral("Service.LogsDirectory")), u"mirad-ascii-server");
    EXPECT_TRUE(all(m_service, QStringLiteral("Unit.Requires")).contains(QStringLiteral("mirad-ascii-gateway.socket")));
    // Descriptors for a plant: up to five a module, a thousand modules and
    // more, where the service manager's default soft limit is 1 024. The
    // soft limit counts; "soft:hard" or one value for both.
    bool numeric = false;
    const int files = only(m_service, QStringLiteral("Service.LimitNOFILE")).section(u':', 0, 0).toInt(&numeric);
    EXPECT_TRUE(numeric);
    EXPECT_GE(files, 5 * 1000 + 100);
    // Bounded, and not tighter than a plant needs: the loop, four workers
    // that connect to brokers and two writers of standard output and error.
    EXPECT_FALSE(only(m_service, QStringLiteral("Service.MemoryMax")).isEmpty());
    const int tasks = only(m_service, QStringLiteral("Service.TasksMax")).toInt(&numeric);
    EXPECT_TRUE(numeric);
    EXPECT_GE(tasks, 16);

    EXPECT_EQ(only(m_socket, QStringLiteral("Socket.FileDescriptorName")), u"module");
    // One listening socket for the gateway, not one connection a process.
    EXPECT_EQ(only(m_socket, QStringLiteral("Socket.Accept")), u"no");
    EXPECT_EQ(only(m_socket, QStringLiteral("Socket.ListenStream")), u"80");
}

// The service manager hears from the gateway itself when it serves, and
// restarts it when its loop stops turning (a missed WATCHDOG=1 is a failure).
TEST_F(ServiceUnit, TellsTheServiceManagerWhenItServesAndThatItsLoopTurns)
{
    EXPECT_EQ(only(m_service, QStringLiteral("Service.Type")), u"notify");
    EXPECT_FALSE(only(m_service, QStringLiteral("Service.WatchdogSec")).isEmpty());
    const QStringList access = all(m_service, QStringLiteral("Service.NotifyAccess"));
    EXPECT_TRUE(access.isEmpty() || access == QStringList{QStringLiteral("main")}) << access.join(u' ').toStdString();
    EXPECT_EQ(only(m_service, QStringLiteral("Service.Restart")), u"on-failure");
}

// --- The example settings -------------------------------------------------------

// Every key is one the gateway takes, with a value it takes, written as the
// console's command line writes it; the log goes where the service may write.
TEST(GatewaySettings, ExampleHoldsOnlyWhatTheGatewayTakes)
{
    ASSERT_TRUE(QFile::exists(kSettings));
    QSettings settings(kSettings, QSettings::IniFormat);
    ASSERT_EQ(settings.status(), QSettings::NoError);

    const QStringList known{QStringLiteral("port"), QStringLiteral("interval"), QStringLiteral("poll"),
                            QStringLiteral("module-address"), QStringLiteral("log"), QStringLiteral("password-file")};
    const QStringList keys = settings.allKeys();
    EXPECT_FALSE(keys.isEmpty());
    for (const QString &key : keys)
        EXPECT_TRUE(known.contains(key)) << key.toStdString();

    bool ok = false;
    const int port = settings.value(QStringLiteral("port")).toString().toInt(&ok);
    EXPECT_TRUE(ok && port > 0 && port < 65536) << port;
    const int interval = settings.value(QStringLiteral("interval")).toString().toInt(&ok);
    EXPECT_TRUE(ok && interval >= 0) << interval;

    // A list to QSettings, as commas make it.
    const QStringList groups = settings.value(QStringLiteral("poll")).toStringList();
    EXPECT_FALSE(groups.isEmpty());
    for (const QString &group : groups) {
        EXPECT_TRUE(group == u"outputs" || group == u"inputs" || group == u"counters") << group.toStdString();
    }

    const QString moduleAddress = settings.value(QStringLiteral("module-address")).toString();
    in_addr ipv4{};
    EXPECT_TRUE(moduleAddress.isEmpty() || ::inet_pton(AF_INET, moduleAddress.toLatin1().constData(), &ipv4) == 1)
        << moduleAddress.toStdString();

    const auto service = readUnit(kService);
    EXPECT_EQ(settings.value(QStringLiteral("log")).toString(),
              QStringLiteral("/var/log/") + only(service, QStringLiteral("Service.LogsDirectory")));

    if (settings.contains(QStringLiteral("password-file"))) {
        EXPECT_EQ(settings.value(QStringLiteral("password-file")).toString(), kPasswordPath);
    }
}

} // namespace
