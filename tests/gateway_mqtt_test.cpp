// The gateway program with --mqtt-broker, from outside: a real broker
// (mosquitto, started by the test on a free port of 127.0.0.1), a module on
// the socket handed over, and what a subscriber to the module's topics sees:
// the state retained, each change, "offline" on SIGTERM; the broker link's
// state on standard error once per change and as --watch lines; commands
// taken from the broker only when allowed.

#include "FakeModule.h"
#include "GatewayProcess.h"
#include "IsolatedLoopback.h"
#include "LocalSockets.h"
#include "MqttBroker.h"
#include "NamedCases.h"
#include "QtPrinters.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const std::string kGateway = GATEWAY_PROGRAM;
constexpr const char *kBrokerSecret = "Br0ker-Secret";

using local_sockets::Family;
using local_sockets::State;
using mqtt_test::Subscriber;

class GatewayMqttTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_GE(m_socket.get(), 0);
        m_port = local_sockets::portOf(m_socket.get());
        m_prefix = mqtt_test::defaultPrefix(std::to_string(m_port));
    }

    // The gateway, handed the listening socket of m_port, bridged to the broker.
    std::unique_ptr<GatewayProcess> start(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"--mqtt-broker", "127.0.0.1:" + std::to_string(m_broker.port())});
        return std::make_unique<GatewayProcess>(kGateway, GatewayProcess::Start{std::move(arguments), m_socket.get(), {}});
    }

    std::string topic(const std::string &rest) const { return m_prefix + '/' + rest; }

    std::string file(const QString &name, const QByteArray &content, mode_t mode = 0600) const
    {
        return writeGatewayFile(m_dir, name, content, mode);
    }

    // The gateway's lines about the broker on standard error.
    QStringList brokerLines(GatewayProcess &gateway) const
    {
        return gateway.errorLines().filter(QStringLiteral("mirad-ascii-gateway: MQTT broker "));
    }

    // Lines of the audit logs in the folder that contain the text.
    int auditLogLines(const QByteArray &text) const
    {
        int count = 0;
        const QDir folder(m_dir.path());
        for (const QString &name : folder.entryList({QStringLiteral("mirad-ascii-server-*.log")}, QDir::Files)) {
            QFile log(folder.filePath(name));
            if (log.open(QIODevice::ReadOnly))
                count += int(log.readAll().count(text));
        }
        return count;
    }

    QTemporaryDir m_dir;
    mqtt_test::Broker m_broker;
    local_sockets::Fd m_socket = local_sockets::boundSocket(Family::IPv4, State::Listening);
    quint16 m_port = 0;
    std::string m_prefix;
};

// Status online, the module connected, its state retained under the default
// prefix mirad/<host>/<port>, each change as it comes, and on SIGTERM the module
// disconnected and offline, exit status 0. The broker's password (a user
// the broker knows) is in no output.
TEST_F(GatewayMqttTest, PublishesTheModuleAndGoesOfflineOnSigterm)
{
    const QString users = m_broker.folder(QStringLiteral("users"));
    ASSERT_TRUE(mqtt_test::run(QStringLiteral("mosquitto_passwd"), {"-b", "-c", users, "mirad", kBrokerSecret}));
    ASSERT_EQ(::chmod(users.toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(m_broker.start({std::nullopt, users}));
    // The subscriber logs in too.
    Subscriber subscriber(m_broker, QString::fromStdString(topic("#")), {"-u", "mirad", "-P", kBrokerSecret});
    const std::string password = file(QStringLiteral("broker-password"), QByteArray(kBrokerSecret) + "\n");
    auto gateway = start({"--mqtt-user", "mirad", "--mqtt-password-file", password, "--interval", "0", "--watch"});

    ASSERT_TRUE(subscriber.waitFor(topic("status"), "online")) << gateway->errorLines().join(u'\n').toStdString();
    ASSERT_TRUE(subscriber.waitFor(topic("module"), "disconnected"));
    FakeModule module;
    ASSERT_TRUE(module.connectTo(m_port));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));
    ASSERT_TRUE(subscriber.waitFor(topic("module"), "connected"));

    module.send("output;0005\r");
    ASSERT_TRUE(subscriber.waitFor(topic("output/11"), "OFF"));
    module.send("input;0008\r");
    ASSERT_TRUE(subscriber.waitFor(topic("input/11"), "OFF"));
    module.send("counter3;17\r");
    ASSERT_TRUE(subscriber.waitFor(topic("counter/3"), "17"));
    // One input changes: its topic alone is published again.
    module.send("input;0009\r");
    ASSERT_TRUE(subscriber.waitFor(topic("input/0"), "ON"));
    EXPECT_EQ(subscriber.count(topic("input/0")), 2);
    EXPECT_EQ(subscriber.count(topic("input/3")), 1);

    // A subscriber that comes now gets the state the broker kept.
    Subscriber later(m_broker, QString::fromStdString(topic("+/+")), {"-u", "mirad", "-P", kBrokerSecret});
    ASSERT_TRUE(later.waitFor(topic("counter/3"), "17"));
    ASSERT_TRUE(later.waitForTopics(12 + 12 + 1)); // outputs, inputs, the one counter known
    for (const mqtt_test::Seen &seen : later.seen())
        EXPECT_TRUE(seen.retained) << seen.topic;
    const std::map<std::string, std::string> kept = later.latest();
    EXPECT_EQ(kept.at(topic("output/0")), "ON");
    EXPECT_EQ(kept.at(topic("output/1")), "OFF");
    EXPECT_EQ(kept.at(topic("output/2")), "ON");
    EXPECT_EQ(kept.at(topic("input/0")), "ON");
    EXPECT_EQ(kept.at(topic("input/3")), "ON");
    EXPECT_EQ(kept.at(topic("input/4")), "OFF");

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0) << "ended by signal " << gateway->endingSignal();
    ASSERT_TRUE(subscriber.waitFor(topic("status"), "offline"));
    // The link closed on the way out: the module is no longer said to be there.
    EXPECT_EQ(subscriber.latest().at(topic("module")), "disconnected");
    // And it closed cleanly: the broker had the DISCONNECT and kept the will
    // to itself. Whatever the stop made it publish is out before a message
    // published after it.
    ASSERT_TRUE(mqtt_test::publish(m_broker, topic("after-stop"), "1", false, {"-u", "mirad", "-P", kBrokerSecret}));
    ASSERT_TRUE(subscriber.waitFor(topic("after-stop"), "1"));
    std::vector<std::string> statuses;
    for (const mqtt_test::Seen &message : subscriber.seen())
        if (message.topic == topic("status"))
            statuses.push_back(message.payload);
    EXPECT_EQ(statuses, (std::vector<std::string>{"online", "offline"})) << m_broker.log().toStdString();

    const QString broker = QStringLiteral("127.0.0.1:%1").arg(m_broker.port());
    EXPECT_EQ(gateway->problemLines(),
              QStringList{QStringLiteral("mirad-ascii-gateway: MQTT broker %1: connected").arg(broker)});
    const std::vector<QJsonObject> lines = gateway->watchLines();
    const auto mqttLine = std::find_if(lines.begin(), lines.end(),
                                       [](const QJsonObject &line) { return line.value(u"kind").toString() == u"mqtt"; });
    ASSERT_NE(mqttLine, lines.end());
    EXPECT_EQ(mqttLine->value(u"event").toString(), QStringLiteral("connected"));
    for (const QByteArray &written : {gateway->output(), gateway->errorLines().join(u'\n').toUtf8()})
        EXPECT_FALSE(written.contains(kBrokerSecret));
}

// Each counter's total beside its value, retained, going on across the
// module's reset and its leaving and coming back at 0; with discovery,
// announced as a sensor that counts up.
TEST_F(GatewayMqttTest, PublishesEachCountersTotal)
{
    ASSERT_TRUE(m_broker.start());
    Subscriber subscriber(m_broker, QString::fromStdString(topic("#")));
    auto gateway = start({"--interval", "0", "--mqtt-discovery"});
    FakeModule module;
    ASSERT_TRUE(module.connectTo(m_port));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));
    module.send("counter3;17\r");
    ASSERT_TRUE(subscriber.waitFor(topic("counter/3/total"), "17")) << gateway->errorLines().join(u'\n').toStdString();
    module.send("counter3;0\r");
    ASSERT_TRUE(subscriber.waitFor(topic("counter/3"), "0"));
    module.send("counter3;4\r");
    ASSERT_TRUE(subscriber.waitFor(topic("counter/3/total"), "21"));
    module.leave();
    // Gone before the next comes, who would be turned away while it is served.
    ASSERT_TRUE(subscriber.waitFor(topic("module"), "disconnected"));
    FakeModule back;
    ASSERT_TRUE(back.connectTo(m_port));
    ASSERT_TRUE(back.expect("GET /output?PW=&"));
    back.send("counter3;0\r");
    ASSERT_TRUE(subscriber.waitFor(topic("counter/3"), "0"));
    back.send("counter3;2\r");
    ASSERT_TRUE(subscriber.waitFor(topic("counter/3/total"), "23"));

    Subscriber later(m_broker, QString::fromStdString(topic("counter/3/total")),
                     {"-t", QString::fromStdString("homeassistant/sensor/+/counter_3_total/config")});
    ASSERT_TRUE(later.waitFor(topic("counter/3/total"), "23"));
    ASSERT_TRUE(later.waitForTopics(2));
    for (const mqtt_test::Seen &seen : later.seen()) {
        EXPECT_TRUE(seen.retained) << seen.topic;
        if (seen.topic.starts_with("homeassistant/")) {
            EXPECT_NE(seen.payload.find("\"state_class\":\"total_increasing\""), std::string::npos) << seen.payload;
            EXPECT_NE(seen.payload.find("\"state_topic\":\"" + topic("counter/3/total") + "\""), std::string::npos)
                << seen.payload;
        }
    }
    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);
}

// A broker that is not there yet is told once, not at every try; reached, it
// is told; lost, it is told once more, and the tries after that are not:
// as standard error lines and watch lines.
TEST_F(GatewayMqttTest, TellsEachChangeOfTheBrokerLinkOnce)
{
    auto gateway = start({"--interval", "0", "--watch", "--log", m_dir.path().toStdString()});
    // Each try's end is a line of the audit log: two tries have failed.
    ASSERT_TRUE(waitUntil([&] { return auditLogLines("not reached") >= 2; }, mqtt_test::kTimeoutMs))
        << gateway->errorLines().join(u'\n').toStdString();
    ASSERT_TRUE(m_broker.start());
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral(": connected")));
    const int failedBefore = auditLogLines("not reached");
    m_broker.stop();
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("connection lost")));
    // And a try after the loss has failed too.
    ASSERT_TRUE(waitUntil([&] { return auditLogLines("not reached") > failedBefore; }, mqtt_test::kTimeoutMs));

    const QStringList lines = brokerLines(*gateway);
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("not reached"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(": connected"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("connection lost"))) << lines[2].toStdString();

    QStringList events;
    for (const QJsonObject &line : gateway->watchLines()) {
        if (line.value(u"kind").toString() == u"mqtt")
            events += line.value(u"event").toString() + (line.contains(u"error") ? QStringLiteral(" error") : QString());
    }
    EXPECT_EQ(events, (QStringList{QStringLiteral("disconnected error"), QStringLiteral("connected"),
                                   QStringLiteral("disconnected error")}));

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);
}

struct CommandsCase : cases::Named
{
    std::vector<std::string> arguments;
    // Not empty: a settings file with these lines.
    const char *settings;
    bool taken;
};

using TakesCommandsOnlyWhenAllowed = cases::Test<CommandsCase, GatewayMqttTest>;

// A /set switches the module's output only with --mqtt-commands (or its key
// in the settings file); without, the gateway does not even listen for it.
TEST_P(TakesCommandsOnlyWhenAllowed, Case)
{
    const CommandsCase &row = GetParam();
    ASSERT_TRUE(m_broker.start());
    Subscriber subscriber(m_broker, QString::fromStdString(topic("#")));
    std::vector<std::string> arguments = row.arguments;
    arguments.insert(arguments.end(), {"--interval", "0"});
    if (row.settings) {
        arguments.push_back("--config");
        arguments.push_back(file(QStringLiteral("gateway.conf"), row.settings, 0644));
    }
    auto gateway = start(arguments);
    FakeModule module;
    ASSERT_TRUE(module.connectTo(m_port));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));
    // Published after the bridge subscribed, when it does.
    ASSERT_TRUE(subscriber.waitFor(topic("module"), "connected")) << gateway->errorLines().join(u'\n').toStdString();

    ASSERT_TRUE(mqtt_test::publish(m_broker, topic("output/3/set"), "ON"));
    if (row.taken) {
        EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0008&State=0008&")) << module.received().toStdString();
    } else {
        // Two round trips through the gateway's loop after the broker took
        // the /set: a gateway that listened for it would have sent it by now.
        module.send("input;0001\r");
        ASSERT_TRUE(subscriber.waitFor(topic("input/0"), "ON"));
        module.send("input;0003\r");
        ASSERT_TRUE(subscriber.waitFor(topic("input/1"), "ON"));
        EXPECT_FALSE(module.received().contains("/outputaccess")) << module.received().toStdString();
    }

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);
}

// A broker whose name the resolver never answers (in a network namespace of
// the test's own, whose resolver is a socket that reads and stays silent):
// the lookup hangs longer than the test waits, and meanwhile the module is
// polled and SIGTERM ends the gateway.
TEST(GatewayMqttResolverTest, ASilentResolverHoldsNeitherPollingNorTheStop)
{
    IsolatedLoopback loopback;
    if (const std::string whyNot = loopback.enter(); !whyNot.empty())
        GTEST_SKIP() << whyNot;
    ASSERT_TRUE(loopback.setResolver("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"));
    QUdpSocket resolver;
    ASSERT_TRUE(resolver.bind(QHostAddress::LocalHost, 53));
    int queries = 0;
    QObject::connect(&resolver, &QUdpSocket::readyRead, [&] {
        while (resolver.hasPendingDatagrams()) {
            resolver.receiveDatagram();
            ++queries;
        }
    });
    const local_sockets::Fd socket = local_sockets::boundSocket(Family::IPv4, State::Listening);
    GatewayProcess gateway(kGateway, {{"--mqtt-broker", "broker.example.test", "--interval", "100", "--poll", "outputs"}, socket.get(),
                                      loopback.execIn()});
    ASSERT_TRUE(waitUntil([&] { return queries > 0; }, mqtt_test::kTimeoutMs))
        << gateway.errorLines().join(u'\n').toStdString();

    // The module answers each read, so that the next is sent when due.
    FakeModule module;
    ASSERT_TRUE(module.connectTo(local_sockets::portOf(socket.get())));
    int polls = 0;
    const auto answer = [&] {
        const QByteArray received = module.takeReceived();
        for (qsizetype count = received.count("GET /output?"); count > 0; --count) {
            module.send("output;0000\r");
            ++polls;
        }
        return polls >= 20;
    };
    EXPECT_TRUE(waitUntil(answer, mqtt_test::kTimeoutMs)) << polls << " polls";
    EXPECT_FALSE(gateway.errorLines().join(u'\n').contains(QStringLiteral("MQTT broker")))
        << "the lookup was still going on: " << gateway.errorLines().join(u'\n').toStdString();

    gateway.signal(SIGTERM);
    ASSERT_TRUE(gateway.waitForExit());
    EXPECT_EQ(gateway.exitCode(), 0) << "ended by signal " << gateway.endingSignal();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TakesCommandsOnlyWhenAllowed,
    testing::Values(CommandsCase{{"Option"}, {"--mqtt-commands"}, nullptr, true},
                    CommandsCase{{"SettingsFileYes"}, {}, "mqtt-commands=yes\n", true},
                    CommandsCase{{"OffByDefault"}, {}, nullptr, false},
                    CommandsCase{{"SettingsFileFalse"}, {}, "mqtt-commands=false\n", false}),
    cases::byName);

} // namespace
