// The gateway program from outside, as a service manager or a shell runs it:
// a real module link on 127.0.0.1 through a socket handed over (or a port of
// its own), its --watch lines read as JSON, its refusals, its stop on SIGTERM
// and SIGINT, a reader of --watch that goes away, the service manager's
// socket activation, and its settings file.

#include "FakeModule.h"
#include "GatewayProcess.h"
#include "LocalSockets.h"
#include "NamedCases.h"
#include "QtPrinters.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

// The build has to define both macros as string literals: QStringLiteral takes nothing else, so a
// variable or a path put together at run time would not compile.
const std::string kGateway = GATEWAY_PROGRAM;
const QString kShippedSettings = QStringLiteral(GATEWAY_SETTINGS);
// The "&" inside the password is deliberate test data: it is also the character that ends the
// password in a request. The expected request carries it unescaped, as "GET
// /output?PW=s3cret&PW&".
constexpr const char *kSecret = "s3cret&PW";

using local_sockets::Family;
using local_sockets::State;

// A watch line in a few words, so that a failure shows what came:
// "link connected 127.0.0.1", "output 2 true", "counter 3 17".
QString words(const QJsonObject &line)
{
    // Only link lines have a form of their own. Whatever has another kind is put into words as a
    // channel with a value.
    const QString kind = line.value(u"kind").toString();
    if (kind == u"link") {
        QString text = QStringLiteral("link ") + line.value(u"event").toString();
        if (line.contains(u"address"))
            text += u' ' + line.value(u"address").toString();
        if (line.contains(u"error"))
            text += QStringLiteral(" error");
        return text;
    }
    // Inputs and outputs carry a JSON boolean, counters a JSON string. A counter sent as a JSON
    // number would give no text from toString(), so "counter 3 17" also pins the type.
    const QJsonValue value = line.value(u"value");
    return QStringLiteral("%1 %2 %3")
        .arg(kind)
        .arg(line.value(u"channel").toInt())
        .arg(value.isBool() ? QString::fromLatin1(value.toBool() ? "true" : "false") : value.toString());
}

QStringList wordsOf(const std::vector<QJsonObject> &lines)
{
    // Order is kept, since the tests compare the whole list with the lines they expect one after
    // the other.
    QStringList all;
    for (const QJsonObject &line : lines)
        all += words(line);
    return all;
}

// The twelve lines of a whole state reply: "output 0 true", ... for the mask.
QStringList everyChannel(const char *kind, unsigned mask)
{
    QStringList lines;
    for (int n = 0; n < 12; ++n)
        lines += QStringLiteral("%1 %2 %3").arg(QLatin1String(kind)).arg(n).arg((mask >> n) & 1 ? "true" : "false");
    return lines;
}

// GoogleTest builds a new fixture for each test, so each has its own folder, port and socket. The
// socket is listening before the gateway starts, so a module can connect at once and waits in the
// queue until the gateway accepts it.
class GatewayProgramTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests may rely on a usable
        // folder, socket and port without checking again.
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_GE(m_socket.get(), 0);
        // The port is read back from the bound socket; the tests need it to connect a module and
        // to compare it with what the gateway reports.
        m_port = local_sockets::portOf(m_socket.get());
    }

    // The gateway, handed the listening socket of m_port.
    std::unique_ptr<GatewayProcess> start(std::vector<std::string> arguments)
    {
        // The fields are the gateway's arguments, the socket to hand over and a command to start
        // it through. Only the raw descriptor is passed; the fixture keeps m_socket. Tests that
        // want no socket, or a launcher in front, build the process themselves.
        return std::make_unique<GatewayProcess>(kGateway, GatewayProcess::Start{std::move(arguments), m_socket.get(), {}});
    }

    // The default mode suits password files, which the gateway refuses when other users may read
    // them. Settings files are written with 0644 by the callers.
    std::string file(const QString &name, const QByteArray &content, mode_t mode = 0600) const
    {
        return writeGatewayFile(m_dir, name, content, mode);
    }

    // Every line of the audit logs written into the folder.
    QByteArray auditLog() const
    {
        // Files are joined in the order of their names, so the end of the result is the end of the
        // last file; the signal test reads the closing lines there. A file that cannot be opened
        // adds nothing, and without a log the result is empty.
        QByteArray all;
        const QDir folder(m_dir.path());
        for (const QString &name : folder.entryList({QStringLiteral("mirad-ascii-server-*.log")}, QDir::Files, QDir::Name)) {
            QFile log(folder.filePath(name));
            if (log.open(QIODevice::ReadOnly))
                all += log.readAll();
        }
        return all;
    }

    std::string folder() const { return m_dir.path().toStdString(); }

    QTemporaryDir m_dir;
    // Declared before m_port and opened while the fixture is constructed; a failure shows as a
    // negative descriptor, which SetUp checks before asking for the port.
    local_sockets::Fd m_socket = local_sockets::boundSocket(Family::IPv4, State::Listening);
    quint16 m_port = 0;
};

// --- Watch lines --------------------------------------------------------------

// The link's events and the channels, one JSON object a line: the first reply
// after a module connects reports every channel it names, also when the
// module comes back with the values it had; later replies only what changed.
// A reply that cannot be decoded is an error line and one line on standard
// error, and serving goes on. The password is sent, and written nowhere.
TEST_F(GatewayProgramTest, WatchShowsTheLinkAndTheFirstReplyWholeThenOnlyChanges)
{
    const std::string password = file(QStringLiteral("password"), QByteArray(kSecret) + "\n");
    auto gateway = start({"--watch", "--password-file", password, "--log", folder(), "--interval", "0"});
    QStringList expected{QStringLiteral("link listening")};
    ASSERT_TRUE(gateway->waitForWatchLines(1)) << gateway->errorLines().join(u'\n').toStdString();
    EXPECT_EQ(gateway->watchLines().front().value(u"port").toInt(), m_port);

    const auto step = [&](FakeModule &module, const QByteArray &replies, const QStringList &lines) {
        module.send(replies);
        expected += lines;
        ASSERT_TRUE(gateway->waitForWatchLines(std::size_t(expected.size())))
            << wordsOf(gateway->watchLines()).join(u'\n').toStdString();
    };
    {
        FakeModule module;
        ASSERT_TRUE(module.connectTo(m_port));
        ASSERT_TRUE(module.expect(QByteArray("GET /output?PW=") + kSecret + "&"));
        expected += QStringLiteral("link connected 127.0.0.1");
        step(module, "output;0005\r", everyChannel("output", 0x005));
        step(module, "input;0008\r", everyChannel("input", 0x008));
        // The same state again changes nothing; then one input changes.
        step(module, "input;0008\rinput;0009\r", {QStringLiteral("input 0 true")});
        step(module, "counter3;17\r", {QStringLiteral("counter 3 17")});
        step(module, "counterA;5\r", {QStringLiteral("link error 127.0.0.1 error")});
        module.leave();
        expected += QStringLiteral("link disconnected 127.0.0.1");
        ASSERT_TRUE(gateway->waitForWatchLines(std::size_t(expected.size())));
    }
    {
        FakeModule again;
        ASSERT_TRUE(again.connectTo(m_port));
        ASSERT_TRUE(again.expect(QByteArray("GET /output?PW=") + kSecret + "&"));
        expected += QStringLiteral("link connected 127.0.0.1");
        step(again, "output;0005\r", everyChannel("output", 0x005));
        step(again, "output;0005\routput;0004\r", {QStringLiteral("output 0 false")});
    }
    expected += QStringLiteral("link disconnected 127.0.0.1");
    ASSERT_TRUE(gateway->waitForWatchLines(std::size_t(expected.size())));
    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);

    const std::vector<QJsonObject> lines = gateway->watchLines();
    EXPECT_EQ(wordsOf(lines), expected);
    EXPECT_TRUE(gateway->output().endsWith('\n'));
    for (const QJsonObject &line : lines)
        EXPECT_TRUE(line.value(u"time").isString());
    const auto error = std::find_if(lines.begin(), lines.end(),
                                    [](const QJsonObject &line) { return line.contains(u"error"); });
    ASSERT_NE(error, lines.end());
    EXPECT_EQ(error->value(u"error").toString(), QStringLiteral("'A' ist kein gültiger Integerwert"));
    // The same words, one line, on standard error, after where it listens.
    EXPECT_EQ(gateway->errorLines(),
              (QStringList{QStringLiteral("mirad-ascii-gateway: listening on port %1, a module may connect from any "
                                          "address")
                               .arg(m_port),
                           QStringLiteral("mirad-ascii-gateway: 'A' ist kein gültiger Integerwert")}));

    const QByteArray log = auditLog();
    EXPECT_TRUE(log.contains("send   GET /output?PW=********&")) << log.toStdString();
    for (const QByteArray &written : {gateway->output(), QByteArray(gateway->errorLines().join(u'\n').toUtf8()), log})
        EXPECT_FALSE(written.contains(kSecret));
}

// --- Refusals -------------------------------------------------------------------

// Placeholders in the arguments and texts of a refusal's row.
constexpr const char *kConfig = "@config";     // the row's settings file
constexpr const char *kPassword = "@password"; // a password file of the row's mode
constexpr const char *kMissing = "@missing";   // a path where nothing is
constexpr const char *kFolder = "@folder";     // a folder
constexpr const char *kShared = "@shared";     // a folder others may write in, sticky as /tmp

struct RefusalCase : cases::Named
{
    std::vector<std::string> arguments;
    // The one line on standard error, after "mirad-ascii-gateway: ", begins so.
    std::string begins;
    const char *settings = nullptr;
    mode_t passwordMode = 0600;
    // Not null: the line also holds this, after a value it shows as given.
    const char *says = nullptr;
    // Started as by hand, with no socket handed over.
    bool bindsItself = false;
};

using RefusesTheOptions = cases::Test<RefusalCase, GatewayProgramTest>;

// Exit status 2, exactly one line on standard error naming the option (or
// the settings file and its key), nothing on standard output, no password,
// and nothing of a console.
TEST_P(RefusesTheOptions, Case)
{
    const RefusalCase &row = GetParam();
    const QString shared = m_dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    std::map<std::string, std::string> paths{{kMissing, m_dir.filePath(QStringLiteral("nothing")).toStdString()},
                                             {kFolder, folder()},
                                             {kShared, shared.toStdString()},
                                             {kPassword, file(QStringLiteral("password"), kSecret, row.passwordMode)}};
    const auto fill = [&](std::string text) {
        for (const auto &[placeholder, path] : paths) {
            for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;)
                text.replace(at, placeholder.size(), path);
        }
        return text;
    };
    if (row.settings)
        paths[kConfig] = file(QStringLiteral("gateway.conf"), QByteArray::fromStdString(fill(row.settings)), 0644);
    std::vector<std::string> arguments;
    for (const std::string &argument : row.arguments)
        arguments.push_back(fill(argument));

    auto gateway = row.bindsItself
                       ? std::make_unique<GatewayProcess>(kGateway, GatewayProcess::Start{arguments, -1, {}})
                       : start(arguments);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 2);
    const QStringList lines = gateway->errorLines();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QString::fromStdString("mirad-ascii-gateway: " + fill(row.begins))))
        << lines[0].toStdString();
    if (row.says) {
        EXPECT_TRUE(lines[0].contains(QString::fromUtf8(row.says))) << lines[0].toStdString();
    }
    EXPECT_TRUE(gateway->output().isEmpty());
    EXPECT_FALSE(lines[0].contains(QLatin1String(kSecret)));
    EXPECT_FALSE(lines[0].contains(QLatin1String("console"), Qt::CaseInsensitive)) << lines[0].toStdString();
}

// A settings file whose second line is of 10 MB, and a prefix of 70,000
// characters.
const std::string kHugeLineFile = ";\nmqtt-prefix=" + std::string(10'000'000, 'a') + "\n";
const std::string kLongPrefix(70'000, 'a');

INSTANTIATE_TEST_SUITE_P(
    Options, RefusesTheOptions,
    testing::Values(RefusalCase{{"PortNotANumber"}, {"--port", "80x"}, "--port '80x': not an integer"},
                    RefusalCase{{"PortTooHigh"}, {"--port", "65536"}, "--port '65536': not a port"},
                    RefusalCase{{"IntervalBelowZero"}, {"--interval", "-1"}, "--interval '-1': not a number"},
                    RefusalCase{{"PollUnknownGroup"}, {"--poll", "outputs,doors"}, "--poll 'outputs,doors': 'doors'"},
                    RefusalCase{{"ModuleAddressNotIPv4"},
                                {"--module-address", "10.0.0.300"},
                                "--module-address '10.0.0.300': not an IPv4 address"},
                    RefusalCase{{"LogFolderMissing"}, {"--log", kMissing}, "--log '@missing': no such folder"},
                    RefusalCase{{"UnknownOption"}, {"--prot", "80"}, "--prot: unknown option"},
                    RefusalCase{{"PasswordFileOthersMayRead"},
                                {"--password-file", kPassword},
                                "--password-file: password file @password: other users may read it",
                                nullptr,
                                0644},
                    RefusalCase{{"PasswordFileAFolder"},
                                {"--password-file", kFolder},
                                "--password-file: password file @folder: not a regular file"}),
    cases::byName);

// A gateway asked to keep an audit log does not run without it: a folder
// that cannot hold it ends it at start as a missing one does.
INSTANTIATE_TEST_SUITE_P(
    LogFolder, RefusesTheOptions,
    testing::Values(RefusalCase{{"Missing"}, {"--log", kMissing}, "--log '@missing': no such folder"},
                    RefusalCase{{"OthersMayWrite"},
                                {"--log", kShared},
                                "Cannot write the audit log in \"@shared\": other users may write in the folder "
                                "(mode 1777); the gateway does not run without its audit log"},
                    RefusalCase{{"OthersMayWriteInFile"},
                                {"--config", kConfig},
                                "Cannot write the audit log in \"@shared\": other users may write",
                                "log=@shared\n"},
                    RefusalCase{{"OthersMayWriteForOneModuleOfMany"},
                                {"--config", kConfig},
                                "module b: Cannot write the audit log in \"@shared\": other users may write",
                                "[module.a]\nport=5020\nlog=@folder\n[module.b]\nport=5021\nlog=@shared\n"}),
    cases::byName);

INSTANTIATE_TEST_SUITE_P(
    MqttOptions, RefusesTheOptions,
    testing::Values(RefusalCase{{"BrokerPortTooHigh"},
                                {"--mqtt-broker", "broker.example:65536"},
                                "--mqtt-broker 'broker.example:65536': not a broker address"},
                    RefusalCase{{"BrokerWithoutHost"}, {"--mqtt-broker", ":1883"}, "--mqtt-broker ':1883': not a broker address"},
                    RefusalCase{{"PrefixWithWildcard"},
                                {"--mqtt-broker", "127.0.0.1", "--mqtt-prefix", "mirad/#"},
                                "--mqtt-prefix 'mirad/#': not a topic prefix"},
                    RefusalCase{{"ClientIdWithLineEnd"},
                                {"--mqtt-broker", "127.0.0.1", "--mqtt-client-id", "plant\nhall"},
                                "--mqtt-client-id 'plant\\nhall': holds a control character"},
                    RefusalCase{{"PrefixEndingInSlash"},
                                {"--mqtt-broker", "127.0.0.1", "--mqtt-prefix", "mirad/"},
                                "--mqtt-prefix 'mirad/': not a topic prefix"},
                    // What MQTT cannot carry, refused before it fails at the broker for ever.
                    RefusalCase{{"PrefixWithLineEnd"},
                                {"--mqtt-broker", "127.0.0.1", "--mqtt-prefix", "mirad\nplant"},
                                "--mqtt-prefix 'mirad\\nplant': not a topic MQTT can carry"},
                    RefusalCase{{"PrefixWithControlByte"},
                                {"--mqtt-broker", "127.0.0.1", "--mqtt-prefix", "mirad\x01plant"},
                                "--mqtt-prefix '",
                                nullptr,
                                0600,
                                "': not a topic MQTT can carry"},
                    RefusalCase{{"PrefixWithNextLine"},
                                {"--mqtt-broker", "127.0.0.1", "--mqtt-prefix", "mirad\xc2\x85plant"},
                                "--mqtt-prefix '",
                                nullptr,
                                0600,
                                "': not a topic MQTT can carry"},
                    RefusalCase{{"PrefixNotUtf8"},
                                {"--mqtt-broker", "127.0.0.1", "--mqtt-prefix", "halle\xe4"},
                                "--mqtt-prefix '",
                                nullptr,
                                0600,
                                "': not UTF-8 text"},
                    RefusalCase{{"PrefixTooLong"},
                                {"--mqtt-broker", "127.0.0.1", "--mqtt-prefix", kLongPrefix},
                                "--mqtt-prefix '" + kLongPrefix + "': too long: its longest topic would be"},
                    RefusalCase{{"PasswordFileWithoutUser"},
                                {"--mqtt-broker", "127.0.0.1", "--mqtt-password-file", kPassword},
                                "--mqtt-password-file: a broker password is sent only with a user name"},
                    RefusalCase{{"PasswordFileInFileWithoutUser"},
                                {"--config", kConfig},
                                "@config:2: mqtt-password-file: a broker password is sent only with a user name",
                                "mqtt-broker=127.0.0.1\nmqtt-password-file=@password\n"},
                    RefusalCase{{"CaFileOthersMayWrite"},
                                {"--mqtt-broker", "127.0.0.1", "--mqtt-tls-ca", kPassword},
                                "--mqtt-tls-ca '@password': its group or other users may write it (mode 0666)",
                                nullptr,
                                0666},
                    RefusalCase{{"PasswordFileOthersMayRead"},
                                {"--mqtt-broker", "127.0.0.1", "--mqtt-user", "mirad", "--mqtt-password-file", kPassword},
                                "--mqtt-password-file: password file @password: other users may read it",
                                nullptr,
                                0644},
                    RefusalCase{{"CaFileMissing"},
                                {"--mqtt-broker", "127.0.0.1", "--mqtt-tls-ca", kMissing},
                                "--mqtt-tls-ca '@missing': no such file"},
                    RefusalCase{{"CaFileAFolder"},
                                {"--mqtt-broker", "127.0.0.1", "--mqtt-tls-ca", kFolder},
                                "--mqtt-tls-ca '@folder': not a regular file"},
                    RefusalCase{{"FlagGivenAValue"}, {"--mqtt-commands=yes"}, "--mqtt-commands: takes no value"},
                    // A flag in the settings file is true, yes, false or no, and nothing else.
                    RefusalCase{{"FlagInFileNeitherTrueNorFalse"},
                                {"--config", kConfig},
                                "@config:2: mqtt-commands 'on': neither true nor false",
                                "mqtt-broker=127.0.0.1\nmqtt-commands=on\n"},
                    RefusalCase{{"FlagInFileCapitalised"},
                                {"--config", kConfig},
                                "@config:1: mqtt-discovery 'True': neither true nor false",
                                "mqtt-discovery=True\n"},
                    RefusalCase{{"PasswordFileInFileOthersMayRead"},
                                {"--config", kConfig},
                                "@config:3: mqtt-password-file: password file @password: other users may read it",
                                "mqtt-broker=127.0.0.1\nmqtt-user=mirad\nmqtt-password-file=@password\n",
                                0644}),
    cases::byName);

INSTANTIATE_TEST_SUITE_P(
    SettingsFile, RefusesTheOptions,
    testing::Values(RefusalCase{{"Missing"}, {"--config", kMissing}, "--config '@missing': "},
                    RefusalCase{{"UnknownKey"}, {"--config", kConfig}, "@config:2: unknown key 'prot'", "; port\nprot=80\n"},
                    RefusalCase{{"NoKeyValue"}, {"--config", kConfig}, "@config:1: 'port 80' is no key=value line", "port 80\n"},
                    RefusalCase{{"UnknownSection"}, {"--config", kConfig}, "@config:1: unknown section [link]",
                                "[link]\nport=80\n"},
                    RefusalCase{{"SectionNotClosed"}, {"--config", kConfig}, "@config:1: '[module.a' is no [section] line",
                                "[module.a\nport=80\n"},
                    RefusalCase{{"KeyTwice"}, {"--config", kConfig}, "@config:3: port given a second time",
                                "port=80\n\nport=8080\n"},
                    RefusalCase{{"BadValue"},
                                {"--config", kConfig},
                                "@config:2: interval 'fast': not an integer",
                                "port=8080\ninterval=fast\n"},
                    // A comment only at the start of a line: the value is all after "=".
                    RefusalCase{{"CommentAfterAValue"},
                                {"--config", kConfig},
                                "@config:1: port '8080 ; the module's': not an integer",
                                "port=8080 ; the module's\n"},
                    RefusalCase{{"PasswordFileOthersMayRead"},
                                {"--config", kConfig},
                                "@config:1: password-file: password file @password: other users may read it",
                                "password-file=@password\n",
                                0644},
                    RefusalCase{{"LineOfTenMegabytes"},
                                {"--config", kConfig},
                                "@config:2: a line longer than 65536 bytes",
                                kHugeLineFile.c_str()}),
    cases::byName);

// A file of modules: a section for each, and one for the broker.
INSTANTIATE_TEST_SUITE_P(
    ModulesFile, RefusesTheOptions,
    testing::Values(RefusalCase{{"KeysOutsideSections"},
                                {"--config", kConfig},
                                "@config:2: [module.a] follows keys outside any section",
                                "port=5020\n[module.a]\nport=5021\n"},
                    RefusalCase{{"NameWithBlank"},
                                {"--config", kConfig},
                                "@config:1: [module.a b]: the module's name is not",
                                "[module.a b]\nport=5020\n"},
                    RefusalCase{{"NameEmpty"}, {"--config", kConfig}, "@config:1: [module.]: the module's name is not",
                                "[module.]\n"},
                    RefusalCase{{"ModuleTwice"}, {"--config", kConfig}, "@config:3: [module.a] given a second time",
                                "[module.a]\nport=5020\n[module.a]\nport=5021\n"},
                    RefusalCase{{"MqttTwice"}, {"--config", kConfig}, "@config:2: [mqtt] given a second time",
                                "[mqtt]\n[mqtt]\n[module.a]\n"},
                    RefusalCase{{"BrokerKeyInModule"},
                                {"--config", kConfig},
                                "@config:2: unknown key 'mqtt-broker' in a module's section",
                                "[module.a]\nmqtt-broker=127.0.0.1\n"},
                    RefusalCase{{"ModuleKeyInMqtt"},
                                {"--config", kConfig},
                                "@config:2: unknown key 'port' in [mqtt] (the keys are broker, user, password-file, "
                                "tls-ca, client-id, commands, discovery)",
                                "[mqtt]\nport=80\n[module.a]\n"},
                    RefusalCase{{"NoModule"}, {"--config", kConfig}, "@config: no [module.NAME] section",
                                "[mqtt]\nbroker=127.0.0.1\n"},
                    RefusalCase{{"BadValueInModule"},
                                {"--config", kConfig},
                                "@config:3: interval 'fast': not an integer",
                                "[module.a]\nport=5020\ninterval=fast\n"},
                    RefusalCase{{"BadValueInMqtt"},
                                {"--config", kConfig},
                                "@config:2: commands 'on': ",
                                "[mqtt]\ncommands=on\n[module.a]\n"},
                    RefusalCase{{"PortTwice"},
                                {"--config", kConfig},
                                "@config:3: [module.b]: port 5020 is [module.a]'s already",
                                "[module.a]\nport=5020\n[module.b]\nport=5020\n"},
                    // A module that names no port listens on the default, 80.
                    RefusalCase{{"DefaultPortTwice"},
                                {"--config", kConfig},
                                "@config:2: [module.b]: port 80 is [module.a]'s already",
                                "[module.a]\n[module.b]\n",
                                0600,
                                nullptr,
                                true},
                    RefusalCase{{"DefaultPortGivenToAnother"},
                                {"--config", kConfig},
                                "@config:2: [module.b]: port 80 is [module.a]'s already",
                                "[module.a]\n[module.b]\nport=80\n",
                                0600,
                                nullptr,
                                true},
                    RefusalCase{{"PrefixTwice"},
                                {"--config", kConfig},
                                "@config:4: [module.b]: MQTT prefix 'plant/x' is [module.a]'s already",
                                "[module.a]\nmqtt-prefix=plant/x\nport=5020\n[module.b]\nmqtt-prefix=plant/x\n"},
                    RefusalCase{{"ModuleOptionOnTheCommandLine"},
                                {"--config", kConfig, "--interval", "100"},
                                "--interval: not with a file of modules",
                                "[module.a]\nport=5020\n"},
                    RefusalCase{{"PrefixOnTheCommandLine"},
                                {"--config", kConfig, "--mqtt-prefix", "plant"},
                                "--mqtt-prefix: not with a file of modules",
                                "[module.a]\nport=5020\n"},
                    RefusalCase{{"ModulePasswordFileOthersMayRead"},
                                {"--config", kConfig},
                                "@config:3: password-file: password file @password: other users may read it",
                                "[module.a]\nport=5020\npassword-file=@password\n",
                                0644}),
    cases::byName);

// The Modbus listener's options, on the command line and in a file's
// [modbus] section, and each module's unit.
INSTANTIATE_TEST_SUITE_P(
    Modbus, RefusesTheOptions,
    testing::Values(RefusalCase{{"ListenWithoutPort"}, {"--modbus-listen", "*"}, "--modbus-listen '*': not ADDR:PORT"},
                    RefusalCase{{"ListenAtAName"},
                                {"--modbus-listen", "localhost:502"},
                                "--modbus-listen 'localhost:502': not ADDR:PORT"},
                    RefusalCase{{"ListenPortTooHigh"},
                                {"--modbus-listen", "*:65536"},
                                "--modbus-listen '*:65536': not ADDR:PORT"},
                    RefusalCase{{"ListenIPv6WithoutBrackets"},
                                {"--modbus-listen", "::1:502"},
                                "--modbus-listen '::1:502': not ADDR:PORT"},
                    RefusalCase{{"ClientsWithAName"},
                                {"--modbus-clients", "10.0.0.5,plc.local"},
                                "--modbus-clients '10.0.0.5,plc.local': not IPv4 or IPv6 addresses"},
                    RefusalCase{{"UnitZero"}, {"--modbus-unit", "0"}, "--modbus-unit '0': not a unit id from 1 to 247"},
                    RefusalCase{{"UnitTooHigh"},
                                {"--modbus-unit", "248"},
                                "--modbus-unit '248': not a unit id from 1 to 247"},
                    RefusalCase{{"UnitTwice"},
                                {"--config", kConfig},
                                "@config:3: [module.b]: Modbus unit 4 is [module.a]'s already",
                                "[module.a]\nmodbus-unit=4\n[module.b]\nmodbus-unit=4\nport=5021\n"},
                    RefusalCase{{"ListenKeyInModule"},
                                {"--config", kConfig},
                                "@config:2: unknown key 'modbus-listen' in a module's section",
                                "[module.a]\nmodbus-listen=*:502\n"},
                    RefusalCase{{"ModbusKeyUnknown"},
                                {"--config", kConfig},
                                "@config:2: unknown key 'unit' in [modbus] (the keys are listen, writes, clients)",
                                "[modbus]\nunit=4\n[module.a]\n"},
                    RefusalCase{{"BadWritesInModbus"},
                                {"--config", kConfig},
                                "@config:2: writes 'on': ",
                                "[modbus]\nwrites=on\n[module.a]\n"},
                    RefusalCase{{"ModbusTwice"}, {"--config", kConfig}, "@config:2: [modbus] given a second time",
                                "[modbus]\n[modbus]\n[module.a]\n"},
                    RefusalCase{{"UnitOnTheCommandLineWithModules"},
                                {"--config", kConfig, "--modbus-unit", "3"},
                                "--modbus-unit: not with a file of modules",
                                "[module.a]\nport=5020\n"}),
    cases::byName);

// --- Starting and stopping ------------------------------------------------------

// A port taken by another program: exit status 1 and why, in one line
// that names the port (the service manager's Restart= tries again).
TEST_F(GatewayProgramTest, APortInUseEndsItWithOneLine)
{
    GatewayProcess gateway(kGateway, {{"--port", std::to_string(m_port), "--watch"}, -1, {}});
    ASSERT_TRUE(gateway.waitForExit());
    EXPECT_EQ(gateway.exitCode(), 1);
    EXPECT_EQ(gateway.errorLines(),
              QStringList{QStringLiteral("mirad-ascii-gateway: Windows-Socket-Fehler: Address already in use (98), "
                                         "auf API 'bind' (port %1)")
                              .arg(m_port)});
    EXPECT_EQ(wordsOf(gateway.watchLines()), QStringList{QStringLiteral("link error error")});
}

using StopsOnTheSignal = cases::Test<cases::Named, GatewayProgramTest>;

// The service manager's stop, Ctrl+C and a hang-up (a terminal closed, or
// a reload asked of a gateway that has none): the module's link closed, the
// audit log's closing lines written, exit status 0.
TEST_P(StopsOnTheSignal, Case)
{
    const std::map<std::string, int> numbers{{"Term", SIGTERM}, {"Int", SIGINT}, {"Hup", SIGHUP}};
    const int signalNumber = numbers.at(GetParam().name);
    auto gateway = start({"--log", folder()});
    FakeModule module;
    ASSERT_TRUE(module.connectTo(m_port));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));

    gateway->signal(signalNumber);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0) << "ended by signal " << gateway->endingSignal();
    EXPECT_TRUE(module.waitUntilClosed());
    EXPECT_EQ(gateway->errorLines(),
              QStringList{QStringLiteral("mirad-ascii-gateway: listening on port %1, a module may connect from any "
                                         "address")
                              .arg(m_port)});
    const QList<QByteArray> log = auditLog().trimmed().split('\n');
    ASSERT_GE(log.size(), 2);
    EXPECT_TRUE(log[log.size() - 2].endsWith("link   module left")) << log[log.size() - 2].toStdString();
    EXPECT_TRUE(log.back().endsWith("link   stopped listening")) << log.back().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopsOnTheSignal,
                         testing::Values(cases::Named{"Term"}, cases::Named{"Int"}, cases::Named{"Hup"}),
                         cases::byName);

// A reader of --watch that goes away (`| head`): the gateway is not killed
// by SIGPIPE; it says so once, stops watching and goes on serving.
TEST_F(GatewayProgramTest, AWatchReaderThatGoesAwayLeavesItServing)
{
    auto gateway = start({"--watch", "--poll", "inputs", "--interval", "20"});
    ASSERT_TRUE(gateway->waitForWatchLines(1));
    gateway->closeOutput();

    FakeModule module;
    ASSERT_TRUE(module.connectTo(m_port));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("--watch"))) << "ended by signal " << gateway->endingSignal();
    module.send("input;0001\r");
    ASSERT_TRUE(module.expect("GET /input?PW=&"));
    ASSERT_TRUE(module.expect("GET /input?PW=&"));
    EXPECT_TRUE(gateway->isRunning());

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0) << "ended by signal " << gateway->endingSignal();
    const QStringList lines = gateway->problemLines();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("mirad-ascii-gateway: --watch: standard output cannot be written (Broken pipe)")))
        << lines[0].toStdString();
}

// A reader of --watch that stops reading (`| sleep 45`): polling goes on long
// after the pipe and the gateway's buffer are full; the lines that did not
// fit are counted, and the count is said once the reader reads again; and
// SIGTERM ends the gateway while nobody reads.
TEST_F(GatewayProgramTest, AWatchReaderThatStallsHoldsNeitherPollingNorTheStop)
{
    // Each reply changes the twelve counters to a text of 1,000 bytes: twelve
    // watch lines of about 1 KiB; kReplies of them make some 2.5 MB, twice
    // what the pipe and the gateway's buffer hold together.
    constexpr int kReplies = 200;
    auto gateway = start({"--watch", "--poll", "counters", "--interval", "1"});
    gateway->holdOutput(true);
    FakeModule module;
    ASSERT_TRUE(module.connectTo(m_port));
    int replies = 0;
    // A poll comes after each reply, or polling has stopped.
    const auto answerPolls = [&] {
        for (int n = 0; n < kReplies; ++n, ++replies) {
            if (!waitUntil([&] { return module.received().contains("GET /counter?PW=&"); },
                           GatewayProcess::kTimeoutMs))
                return false;
            module.takeReceived();
            const QByteArray value = QByteArray::number(replies).leftJustified(1000, '.');
            QByteArray reply("counter");
            for (int channel = 0; channel < 12; ++channel)
                reply += ';' + value;
            module.send(reply + '\r');
        }
        return true;
    };
    ASSERT_TRUE(answerPolls()) << "polling stopped after " << replies << " replies";

    // The reader reads again: what was kept comes, and how many were dropped.
    // Listening, connected and twelve counters a reply, each kept or counted
    // (and a link line since, should the module have been let go meanwhile).
    // The last replies may reach the gateway after a count line has gone,
    // and be kept or counted in another one, so the whole is waited for.
    gateway->holdOutput(false);
    const qint64 made = 2 + 12 * qint64(kReplies);
    qint64 kept = 0;
    qint64 dropped = 0;
    const auto count = [&] {
        kept = 0;
        dropped = 0;
        for (const QJsonObject &line : gateway->watchLines()) {
            if (line.value(u"kind").toString() == u"dropped")
                dropped += line.value(u"lines").toInteger();
            else
                ++kept;
        }
        return kept + dropped;
    };
    EXPECT_TRUE(waitUntil([&] { return count() >= made; }, GatewayProcess::kTimeoutMs))
        << kept << " kept and " << dropped << " dropped of " << made;
    EXPECT_GT(dropped, 0);
    EXPECT_LE(kept + dropped, made + 2);

    // Nobody reads again, and the stop does not wait for a reader.
    gateway->holdOutput(true);
    ASSERT_TRUE(answerPolls()) << "polling stopped after " << replies << " replies";
    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit()) << "not ended while nobody reads";
    EXPECT_EQ(gateway->exitCode(), 0) << "ended by signal " << gateway->endingSignal();
}

// Started as a socket unit starts it, by systemd-socket-activate, which binds
// the port, waits for the first client and execs the gateway on the socket.
TEST_F(GatewayProgramTest, ServesOnTheSocketOfTheServiceManager)
{
    // findExecutable() returns an empty string when the tool is not in the PATH; the test is then
    // skipped, not failed.
    const QString activate = QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate"));
    if (activate.isEmpty())
        GTEST_SKIP() << "systemd-socket-activate is not installed (package systemd)";
    // A port free a moment ago; the tool takes no port 0.
    const quint16 port = m_port;
    // Gives up the fixture's listening socket, because the tool has to bind the same port. m_port
    // was copied before and is still valid as a number.
    m_socket = local_sockets::Fd{};
    // No descriptor is passed this time: the launcher opens the socket, and the gateway has to
    // find it the way systemd hands sockets over.
    GatewayProcess gateway(kGateway, {{"--watch"},
                                      -1,
                                      {activate.toStdString(), "-l", "127.0.0.1:" + std::to_string(port)}});
    // This line comes from the tool, not from the gateway. A module that connected before it would
    // be refused, as nobody listens yet.
    ASSERT_TRUE(gateway.waitForErrorLine(QStringLiteral("Listening on"))) << gateway.errorLines().join(u'\n').toStdString();

    FakeModule module;
    // The connection is what makes the tool start the gateway. It stays queued on the listening
    // socket, so the client that woke the service is also served.
    ASSERT_TRUE(module.connectTo(port));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));
    ASSERT_TRUE(gateway.waitForWatchLine([](const QJsonObject &line) { return words(line) == u"link connected 127.0.0.1"; }));
    // The first watch line names the port of the inherited socket, although no argument told the
    // gateway about it.
    EXPECT_EQ(gateway.watchLines().front().value(u"port").toInt(), port);

    // exec keeps the process ID, so the signal sent to the process that was started reaches the
    // gateway.
    gateway.signal(SIGTERM);
    ASSERT_TRUE(gateway.waitForExit());
    EXPECT_EQ(gateway.exitCode(), 0);
}

// A datagram socket in the test's folder, where a service manager hears its
// services (NOTIFY_SOCKET), and what came to it.
class NotifySocket
{
public:
    explicit NotifySocket(const QString &path)
        : m_path(path.toStdString())
        , m_socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(m_path.size(), sizeof address.sun_path);
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(m_socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address), 0)
            << std::strerror(errno);
    }

    std::string variable() const { return "NOTIFY_SOCKET=" + m_path; }

    // Every message so far, one a datagram.
    const QStringList &messages()
    {
        char buffer[4096];
        for (ssize_t count; (count = ::recv(m_socket.get(), buffer, sizeof buffer, 0)) >= 0;)
            m_messages += QString::fromUtf8(buffer, count);
        return m_messages;
    }

private:
    std::string m_path;
    local_sockets::Fd m_socket;
    QStringList m_messages;
};

// Started as a Type=notify unit with WatchdogSec=: READY=1 once it listens,
// then WATCHDOG=1 again and again from its loop; one that cannot listen is
// never said to be ready.
TEST_F(GatewayProgramTest, TellsTheServiceManagerItServesAndItsLoopTurns)
{
    NotifySocket notify(m_dir.filePath(QStringLiteral("notify")));
    GatewayProcess::Start started{{}, m_socket.get(), {}, {}, {notify.variable(), "WATCHDOG_USEC=200000"}};
    GatewayProcess gateway(kGateway, started);
    ASSERT_TRUE(waitUntil([&] { return notify.messages().contains(QStringLiteral("READY=1")); },
                          GatewayProcess::kTimeoutMs))
        << notify.messages().join(u' ').toStdString() << gateway.errorLines().join(u'\n').toStdString();
    // Ready once it listens, and it says so once: the line goes out through
    // standard error's own thread, so it may reach the reader after READY=1.
    EXPECT_TRUE(gateway.waitForErrorLine(QStringLiteral("listening on port")));
    EXPECT_EQ(gateway.errorLines().filter(QStringLiteral("listening on port")).size(), 1);
    ASSERT_TRUE(waitUntil([&] { return notify.messages().count(QStringLiteral("WATCHDOG=1")) >= 3; },
                          GatewayProcess::kTimeoutMs))
        << notify.messages().join(u' ').toStdString();
    EXPECT_EQ(notify.messages().count(QStringLiteral("READY=1")), 1);
    gateway.signal(SIGTERM);
    ASSERT_TRUE(gateway.waitForExit());
    EXPECT_EQ(gateway.exitCode(), 0);

    NotifySocket again(m_dir.filePath(QStringLiteral("notify-busy")));
    GatewayProcess busy(kGateway, {{"--port", std::to_string(m_port)}, -1, {}, {}, {again.variable()}});
    ASSERT_TRUE(busy.waitForExit());
    EXPECT_EQ(busy.exitCode(), 1);
    EXPECT_FALSE(again.messages().contains(QStringLiteral("READY=1")));
}

// --- The settings file ------------------------------------------------------------

struct SettingsCase : cases::Named
{
    // nullptr: the example installed with the package.
    const char *settings;
    // Added after --config and its path; an argument that is exactly the folder placeholder is
    // replaced by the test's folder.
    std::vector<std::string> arguments;
    // Polled twice at least; never sent.
    QByteArray polled;
    // Left empty when a row has no request to rule out.
    QByteArray neverSent;
};

using TakesTheSettingsFile = cases::Test<SettingsCase, GatewayProgramTest>;

TEST_P(TakesTheSettingsFile, Case)
{
    const SettingsCase &row = GetParam();
    const std::string path = row.settings ? file(QStringLiteral("gateway.conf"), row.settings, 0644)
                                          : kShippedSettings.toStdString();
    std::vector<std::string> arguments{"--config", path};
    for (const std::string &argument : row.arguments)
        arguments.push_back(argument == kFolder ? folder() : argument);
    auto gateway = start(arguments);

    FakeModule module;
    ASSERT_TRUE(module.connectTo(m_port));
    ASSERT_TRUE(module.expect("GET /output?PW=&")) << gateway->errorLines().join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return module.received().count(row.polled) >= 2; }, FakeModule::kTimeoutMs))
        << module.received().toStdString();
    if (!row.neverSent.isEmpty()) {
        EXPECT_FALSE(module.received().contains(row.neverSent)) << module.received().toStdString();
    }

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);
    EXPECT_TRUE(gateway->problemLines().isEmpty()) << gateway->errorLines().join(u'\n').toStdString();
}

// In "CommandLineWins" only the poll key is overridden, and the interval still stands in the file
// alone. "NoSettingsReadsNoFile" has to repeat the interval on the command line, since nothing in
// the file counts; were it read, "prot" would end the gateway with status 2.
INSTANTIATE_TEST_SUITE_P(
    Keys, TakesTheSettingsFile,
    testing::Values(
        SettingsCase{{"KeysUsed"}, "; polled fast\npoll=inputs\ninterval=20\n", {}, "GET /input?PW=&", "/counter"},
        SettingsCase{{"CommandLineWins"}, "poll=inputs\ninterval=20\n", {"--poll", "counters"}, "GET /counter?PW=&", "/input"},
        // Not read at all: its unknown key would be refused.
        SettingsCase{{"NoSettingsReadsNoFile"},
                     "poll=inputs\ninterval=20\nprot=80\n",
                     {"--no-settings", "--poll", "counters", "--interval", "20"},
                     "GET /counter?PW=&",
                     "/input"},
        // Its log folder is the service's, made by the service manager; the
        // command line names another.
        SettingsCase{{"ShippedExample"}, nullptr, {"--log", kFolder, "--interval", "20"}, "GET /counter?PW=&", {}}),
    cases::byName);

} // namespace
