// The module session published to a real broker (mosquitto, started by the
// test on a port of its own) and commands taken from it: retained values on
// first knowledge and on change only, a late subscriber's view, the status
// on a clean stop and as the last will of a killed process, and /set and
// /clear with commands allowed or not, recorded as coming from MQTT.
#include "FakeModule.h"
#include "ModuleSession.h"
#include "MqttBridge.h"
#include "MqttBroker.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using mqtt_test::kTimeoutMs;
using mqtt_test::Subscriber;

class MqttBridgeTest : public testing::Test
{
protected:
    static constexpr const char *kPrefix = "mirad/test";
    static constexpr const char *kClientId = "bridge-under-test";

    void SetUp() override
    {
        ASSERT_TRUE(broker.start()) << broker.log().toStdString();
        // Ticks come only when a test sends a reply.
        session.setPollingInterval(0);
        session.listen(0);
    }

    void startBridge(bool commandsAllowed = false)
    {
        MqttBridge::Settings settings;
        settings.broker.host = "127.0.0.1";
        settings.broker.port = broker.port();
        settings.broker.clientId = kClientId;
        settings.prefix = kPrefix;
        settings.commandsAllowed = commandsAllowed;
        bridge = std::make_unique<MqttBridge>(session, settings);
        bridge->start();
        ASSERT_TRUE(waitUntil([this] { return bridge->client().isConnected(); }, kTimeoutMs))
            << mqttLinkStateWords(bridge->client().state());
    }

    // Connects the module and takes the first read the session sends it.
    void connectModule()
    {
        ASSERT_TRUE(module.connectTo(session.listeningPort()));
        ASSERT_TRUE(module.expect("GET /output?PW=" + QByteArray::fromStdString(password) + "&"));
    }

    // The module replies, and the session has decoded the reply.
    void reply(const QByteArray &text)
    {
        const quint64 before = session.statistics().repliesRead();
        module.send(text);
        ASSERT_TRUE(waitUntil([&] { return session.statistics().repliesRead() > before; }, kTimeoutMs));
    }

    static std::string topic(const std::string &rest) { return std::string(kPrefix) + "/" + rest; }

    // Publishes each payload as a message of its own on the topic, at QoS 1
    // and as fast as the broker takes them (mosquitto_pub reading lines).
    bool publishLines(const std::string &topic, const std::vector<std::string> &payloads)
    {
        QProcess publisher;
        publisher.setProcessChannelMode(QProcess::MergedChannels);
        publisher.start("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1", "-t",
                                          QString::fromStdString(topic), "-l"});
        if (!publisher.waitForStarted(kTimeoutMs))
            return false;
        QByteArray lines;
        for (const std::string &payload : payloads)
            lines += QByteArray::fromStdString(payload) + '\n';
        publisher.write(lines);
        publisher.closeWriteChannel();
        const bool ended = waitUntil([&] { return publisher.state() == QProcess::NotRunning; }, kTimeoutMs);
        return ended && publisher.exitStatus() == QProcess::NormalExit && publisher.exitCode() == 0;
    }

    // The record's lines as "kind text".
    std::vector<std::string> recorded()
    {
        std::vector<std::string> lines;
        for (const TrafficRecord::Line &line : session.record().lines())
            lines.push_back((TrafficRecord::kindWord(line.kind) + ' ' + TrafficRecord::text(line)).toStdString());
        return lines;
    }

    bool waitForLine(const std::string &line)
    {
        return waitUntil(
            [&] {
                const auto lines = recorded();
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            },
            kTimeoutMs);
    }

    // The audit log's one day file in the folder, closed first, as written.
    QByteArray auditLog(const QTemporaryDir &folder)
    {
        session.setLogFolder({});
        const QStringList files = QDir(folder.path()).entryList(QDir::Files);
        EXPECT_EQ(files.size(), 1);
        if (files.size() != 1)
            return {};
        QFile log(QDir(folder.path()).filePath(files[0]));
        EXPECT_TRUE(log.open(QIODevice::ReadOnly));
        return log.readAll();
    }

    // Declared first, so that it goes last: the bridge says goodbye to it.
    mqtt_test::Broker broker;
    std::string password = "Mod-Secret-77";
    ModuleSession session{[this] { return password; }};
    FakeModule module;
    std::unique_ptr<MqttBridge> bridge;
};

// Each value once when first known and once per change, retained; a reply
// that changes nothing publishes nothing; a subscriber that comes later gets
// the whole state from the broker; the module's password is on no topic.
TEST_F(MqttBridgeTest, PublishesTheModuleRetainedOnFirstKnowledgeAndOnChangeOnly)
{
    startBridge();
    Subscriber live(broker, QString(kPrefix) + "/#");
    ASSERT_TRUE(live.waitFor(topic("status"), "online")) << live.errors().toStdString();
    ASSERT_TRUE(live.waitFor(topic("module"), "disconnected"));

    connectModule();
    ASSERT_TRUE(live.waitFor(topic("module"), "connected"));
    reply("output;0805\r");
    reply("input;0FFE\r");
    reply("counter;1;2;3;4;5;6;7;8;9;10;11;4294967295\r");
    ASSERT_TRUE(live.waitForTopics(2 + 3 * 12));

    // No change, then one: what came before the change's message is all
    // that the first reply published.
    reply("output;0805\r");
    reply("input;0FFF\r");
    ASSERT_TRUE(live.waitFor(topic("input/0"), "ON"));

    std::map<std::string, std::string> expected{{topic("status"), "online"}, {topic("module"), "connected"}};
    for (int n = 0; n < 12; ++n) {
        const std::string channel = std::to_string(n);
        expected[topic("output/" + channel)] = (0x805 >> n & 1) ? "ON" : "OFF";
        expected[topic("input/" + channel)] = "ON";
        expected[topic("counter/" + channel)] = n == 11 ? "4294967295" : std::to_string(n + 1);
        EXPECT_EQ(live.count(topic("output/" + channel)), 1) << "output " << n << " is published once";
        EXPECT_EQ(live.count(topic("input/" + channel)), n == 0 ? 2 : 1) << "input " << n;
        EXPECT_EQ(live.count(topic("counter/" + channel)), 1) << "counter " << n;
    }
    EXPECT_EQ(live.latest(), expected);

    Subscriber late(broker, QString(kPrefix) + "/#");
    ASSERT_TRUE(late.waitForTopics(expected.size()));
    EXPECT_EQ(late.latest(), expected);
    for (const mqtt_test::Seen &message : late.seen())
        EXPECT_TRUE(message.retained) << message.topic;

    for (const Subscriber *subscriber : {&live, &late}) {
        for (const mqtt_test::Seen &message : subscriber->seen())
            EXPECT_EQ(message.payload.find(password), std::string::npos) << message.topic;
    }
    EXPECT_EQ(bridge->client().dropped(), 0u);
}

// A module that leaves is told, and its values stay as last known.
TEST_F(MqttBridgeTest, AModuleThatLeavesIsToldAndItsValuesStay)
{
    startBridge();
    Subscriber live(broker, QString(kPrefix) + "/#");
    connectModule();
    reply("output;0001\r");
    ASSERT_TRUE(live.waitFor(topic("output/0"), "ON"));
    module.leave();
    ASSERT_TRUE(live.waitFor(topic("module"), "disconnected"));
    EXPECT_EQ(live.latest()[topic("output/0")], "ON");
}

// A clean stop publishes "offline" itself and disconnects, so the broker
// drops the last will: the status is not left to it.
TEST_F(MqttBridgeTest, ACleanStopPublishesOfflineAndDisconnects)
{
    startBridge();
    Subscriber live(broker, QString(kPrefix) + "/status");
    ASSERT_TRUE(live.waitFor(topic("status"), "online"));
    const quint64 published = bridge->client().published();

    bridge->stop();
    EXPECT_EQ(bridge->client().state().kind, MqttLinkState::Kind::Stopped);
    EXPECT_EQ(bridge->client().published(), published + 1);
    ASSERT_TRUE(live.waitFor(topic("status"), "offline"));
    ASSERT_TRUE(waitUntil([this] { return broker.log().contains(QByteArray("Client ") + kClientId + " disconnected."); },
                          kTimeoutMs))
        << broker.log().toStdString();
    EXPECT_FALSE(broker.log().contains(QByteArray("Client ") + kClientId + " closed its connection."));
    EXPECT_TRUE(waitForLine("mqtt broker 127.0.0.1:" + std::to_string(broker.port()) + ": stopped"));
}

// The bridge in a process of its own, killed: the broker publishes the last
// will it was given, so "online" does not outlive the process.
TEST_F(MqttBridgeTest, AKilledBridgeLeavesOfflineByItsLastWill)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(MQTT_BRIDGE_CHILD, {QString::number(broker.port()), kPrefix});
    Subscriber live(broker, QString(kPrefix) + "/status");
    ASSERT_TRUE(live.waitFor(topic("status"), "online"));

    child.kill();
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, kTimeoutMs));
    EXPECT_TRUE(live.waitFor(topic("status"), "offline")) << broker.log().toStdString();
}

// A prefix with a wildcard would publish nowhere and subscribe to others'
// topics: the bridge is not made.
TEST(MqttBridgePrefixTest, APrefixThatIsNoTopicIsRefused)
{
    ModuleSession session{[] { return std::string(); }};
    for (const char *prefix : {"", "mirad/#", "mirad/+/x", "mirad/"}) {
        MqttBridge::Settings settings;
        settings.broker.host = "127.0.0.1";
        settings.prefix = prefix;
        EXPECT_THROW(MqttBridge(session, settings), std::invalid_argument) << prefix;
    }
}

// ---- Commands ------------------------------------------------------------------

// A /set switches the output; the record, and so the audit log, says the
// command came over MQTT, on the line before the command, whose password is
// masked as any command's.
TEST_F(MqttBridgeTest, ASetSwitchesTheOutputAndTheRecordSaysItCameOverMqtt)
{
    QTemporaryDir logs;
    session.setLogFolder(logs.path());
    startBridge(true);
    connectModule();

    ASSERT_TRUE(mqtt_test::publish(broker, topic("output/3/set"), "ON"));
    ASSERT_TRUE(module.expect("GET /outputaccess?PW=Mod-Secret-77&Mask=0008&State=0008&"));
    ASSERT_TRUE(mqtt_test::publish(broker, topic("counter/11/clear"), ""));
    ASSERT_TRUE(module.expect("GET /counterclear11?PW=Mod-Secret-77&"));
    EXPECT_EQ(bridge->client().received(), 2u);

    const std::vector<std::string> lines = recorded();
    const auto command = std::find(lines.begin(), lines.end(), "mqtt command " + topic("output/3/set") + " ON");
    ASSERT_NE(command, lines.end());
    ASSERT_NE(command + 1, lines.end());
    EXPECT_EQ(*(command + 1), "send GET /outputaccess?PW=********&Mask=0008&State=0008&");
    const auto clear = std::find(lines.begin(), lines.end(), "mqtt command " + topic("counter/11/clear"));
    ASSERT_NE(clear, lines.end());
    ASSERT_NE(clear + 1, lines.end());
    EXPECT_EQ(*(clear + 1), "send GET /counterclear11?PW=********&");

    const QByteArray written = auditLog(logs);
    const qsizetype taken = written.indexOf("  mqtt   command " + QByteArray(kPrefix) + "/output/3/set ON\n");
    ASSERT_GE(taken, 0) << written.toStdString();
    const qsizetype sent = written.indexOf("  send   GET /outputaccess?PW=********&Mask=0008&State=0008&\n", taken);
    EXPECT_GT(sent, taken);
    EXPECT_FALSE(written.contains("Mod-Secret-77"));
}

// The command a message asked for keeps where it came from: its record line
// is MQTT's, and the audit log marks it so; the first read of the module is
// the session's own.
TEST_F(MqttBridgeTest, ACommandFromTheBrokerIsMarkedAsMqttsInTheRecordAndTheLog)
{
    QTemporaryDir logs;
    session.setLogFolder(logs.path());
    startBridge(true);
    connectModule();

    ASSERT_TRUE(mqtt_test::publish(broker, topic("output/6/set"), "OFF"));
    ASSERT_TRUE(module.expect("GET /outputaccess?PW=Mod-Secret-77&Mask=0040&State=0000&"));
    std::vector<CommandOrigin> origins;
    for (const TrafficRecord::Line &line : session.record().lines()) {
        if (line.kind == TrafficRecord::Kind::Sent)
            origins.push_back(line.origin);
    }
    EXPECT_EQ(origins, (std::vector<CommandOrigin>{CommandOrigin::Session, CommandOrigin::Mqtt}));

    session.setLogFolder({});
    const QStringList files = QDir(logs.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile log(QDir(logs.path()).filePath(files[0]));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll();
    EXPECT_TRUE(written.contains("  [mqtt]  send   GET /outputaccess?PW=********&Mask=0040&State=0000&\n"))
        << written.toStdString();
    EXPECT_TRUE(written.contains("  send   GET /output?PW=********&\n")) << written.toStdString();
    EXPECT_FALSE(written.contains("]  send   GET /output?PW=")) << "the session's own read is not marked";
}

// A message larger than the client takes is never sent to it by the broker,
// neither one it kept (retained) nor one published live; a small command
// after them is taken as ever.
TEST_F(MqttBridgeTest, AMessageOverTheBoundNeverArrivesAndTheNextDoes)
{
    const QString big = broker.folder("big-payload");
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(qsizetype(MqttClient::kLargestPacket), 'O'));
    file.close();
    const auto publishBig = [&](const std::string &rest, bool retain) {
        QStringList arguments{"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1",
                              "-t", QString::fromStdString(topic(rest)), "-f", big};
        if (retain)
            arguments << "-r";
        return mqtt_test::run("mosquitto_pub", arguments);
    };
    ASSERT_TRUE(publishBig("output/1/set", true));
    startBridge(true);
    connectModule();
    ASSERT_TRUE(publishBig("output/2/set", false));

    ASSERT_TRUE(mqtt_test::publish(broker, topic("output/3/set"), "ON"));
    ASSERT_TRUE(module.expect("GET /outputaccess?PW=Mod-Secret-77&Mask=0008&State=0008&"));
    EXPECT_EQ(bridge->client().received(), 1u);
    for (const std::string &line : recorded())
        EXPECT_EQ(line.find("ignored"), std::string::npos) << line;
}

// Commands off: nothing is subscribed, so a /set goes nowhere. Allowed later,
// the next /set is taken, and only it.
TEST_F(MqttBridgeTest, WithCommandsOffASetSendsNothing)
{
    startBridge(false);
    connectModule();
    ASSERT_TRUE(mqtt_test::publish(broker, topic("output/3/set"), "ON"));

    bridge->setCommandsAllowed(true);
    // The subscription went to the broker before this publish did, so once
    // a subscriber has the publish, the broker has the subscription.
    Subscriber live(broker, QString(kPrefix) + "/input/0");
    reply("input;0001\r");
    ASSERT_TRUE(live.waitFor(topic("input/0"), "ON"));

    ASSERT_TRUE(mqtt_test::publish(broker, topic("output/4/set"), "OFF"));
    ASSERT_TRUE(module.waitForBytes(1));
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=Mod-Secret-77&Mask=0010&State=0000&"))
        << "the /set sent while commands were off is not taken: " << module.received().toStdString();
}

struct IgnoredCase
{
    const char *name;
    const char *topic; // under the prefix
    const char *payload;
    const char *why;
};

// Messages on the topics subscribed to that are no command are ignored: the
// first for each reason with a line at once, those that follow for it summed
// up in one line (written here as the bridge stops, otherwise a minute after
// the first); the module is sent nothing for any of them.
TEST_F(MqttBridgeTest, MessagesThatAreNoCommandAreIgnoredTheFirstOfEachReasonWithALine)
{
    const IgnoredCase cases[] = {
        {"ChannelPastTheLast", "output/12/set", "ON", "no such channel"},
        {"ChannelWithALeadingZero", "output/03/set", "ON", "no such channel"},
        {"ChannelNotANumber", "output/x/set", "OFF", "no such channel"},
        {"CounterPastTheLast", "counter/12/clear", "", "no such channel"},
        {"LowerCaseOn", "output/3/set", "on", "the payload is neither ON nor OFF"},
        {"Toggle", "output/3/set", "TOGGLE", "the payload is neither ON nor OFF"},
        {"EmptyPayload", "output/3/set", "", "the payload is neither ON nor OFF"},
    };
    startBridge(true);
    connectModule();
    const auto shown = [](const IgnoredCase &ignored) {
        return topic(ignored.topic) + (*ignored.payload ? std::string(" ") + ignored.payload : "");
    };
    std::map<std::string, std::pair<int, std::string>> later; // why: how many came after the first, the last
    for (const IgnoredCase &ignored : cases) {
        SCOPED_TRACE(ignored.name);
        const quint64 before = bridge->client().received();
        ASSERT_TRUE(mqtt_test::publish(broker, topic(ignored.topic), ignored.payload));
        ASSERT_TRUE(waitUntil([&] { return bridge->client().received() > before; }, kTimeoutMs));
        const auto [first, isFirst] = later.try_emplace(ignored.why, 0, "");
        if (isFirst) {
            EXPECT_TRUE(waitForLine("mqtt ignored " + shown(ignored) + ": " + ignored.why)) << recorded().back();
        } else {
            ++first->second.first;
            first->second.second = shown(ignored);
        }
    }
    // A command after them all is the first thing the module is sent.
    ASSERT_TRUE(mqtt_test::publish(broker, topic("output/0/set"), "ON"));
    ASSERT_TRUE(module.waitForBytes(1));
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=Mod-Secret-77&Mask=0001&State=0001&"))
        << module.received().toStdString();

    bridge->stop();
    const std::vector<std::string> lines = recorded();
    for (const auto &[why, after] : later) {
        const std::string summed = "mqtt ignored " + std::to_string(after.first) + " more messages: " + why
                                   + "; the last: " + after.second;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), summed), 1) << summed;
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &line) { return line.starts_with("mqtt ignored "); }),
              2 * std::ptrdiff_t(later.size()));
}

// A flood of messages the bridge ignores costs a line or two in the audit
// log, not one a message.
TEST_F(MqttBridgeTest, AFloodOfIgnoredMessagesIsSummedUpInTheAuditLog)
{
    // Within what the broker queues for a client that lags (1000 messages by
    // default), so that none is dropped on the way.
    constexpr int kFlood = 900;
    QTemporaryDir logs;
    session.setLogFolder(logs.path());
    startBridge(true);
    connectModule();
    ASSERT_TRUE(publishLines(topic("output/3/set"), std::vector<std::string>(kFlood, "TOGGLE")));
    ASSERT_TRUE(waitUntil([&] { return bridge->client().received() >= quint64(kFlood); }, kTimeoutMs));
    bridge->stop();
    const QByteArray written = auditLog(logs);
    EXPECT_EQ(written.count("  mqtt   ignored "), 2) << written.toStdString();
    EXPECT_TRUE(written.contains("  mqtt   ignored " + QByteArray(kPrefix)
                                 + "/output/3/set TOGGLE: the payload is neither ON nor OFF\n"));
    EXPECT_TRUE(written.contains("  mqtt   ignored " + QByteArray::number(kFlood - 1)
                                 + " more messages: the payload is neither ON nor OFF; the last: "
                                 + QByteArray(kPrefix) + "/output/3/set TOGGLE\n"))
        << written.toStdString();
    EXPECT_TRUE(module.received().isEmpty()) << module.received().toStdString();
}

// A burst of alternating /set for one output toward a module that does not
// read yet: the module gets few of them, and the last, ON, goes last; the
// others never reach it and are summed up as replaced.
TEST_F(MqttBridgeTest, ABurstOfSetsReachesAModuleThatLagsAsFewCommandsEndingInTheLast)
{
    // Within what the broker queues for a client that lags (1000 messages by
    // default), so that none, the last one least, is dropped on the way.
    constexpr int kBurst = 900;
    startBridge(true);
    connectModule();
    module.pauseReading();
    std::vector<std::string> payloads;
    for (int i = 0; i < kBurst; ++i)
        payloads.push_back(i % 2 == 1 ? "ON" : "OFF");
    ASSERT_TRUE(publishLines(topic("output/1/set"), payloads));
    ASSERT_TRUE(waitUntil([&] { return bridge->client().received() >= quint64(kBurst); }, kTimeoutMs));

    module.resumeReading();
    const QByteArray on = "GET /outputaccess?PW=Mod-Secret-77&Mask=0002&State=0002&";
    // The module answers each command it was sent (the first read too)
    // until the last wish is in.
    qsizetype answered = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const qsizetype asked = 1 + module.received().count("GET "); answered < asked; ++answered)
                module.send("output;0000\r");
            return module.received().endsWith(on) && session.wishesWaiting() == 0;
        },
        kTimeoutMs))
        << module.received().toStdString();
    const qsizetype commands = module.received().count("GET ");
    EXPECT_LT(commands, kBurst / 10) << module.received().toStdString();
    EXPECT_LT(module.received().size(), (kBurst / 10) * on.size());
}

// A retained /set is handed over by the broker at every subscription: taking
// it would switch the output each time the bridge connects.
TEST_F(MqttBridgeTest, ARetainedCommandIsIgnored)
{
    ASSERT_TRUE(mqtt_test::publish(broker, topic("output/5/set"), "ON", true));
    connectModule();
    startBridge(true);
    EXPECT_TRUE(waitForLine("mqtt ignored " + topic("output/5/set")
                            + " ON: retained; a command counts only when it is sent"));
    ASSERT_TRUE(mqtt_test::publish(broker, topic("output/6/set"), "ON"));
    ASSERT_TRUE(module.waitForBytes(1));
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=Mod-Secret-77&Mask=0040&State=0040&"))
        << module.received().toStdString();
}

// A /set published retained while the bridge is subscribed reaches it with
// the retain flag cleared, as the broker delivers every live message: it
// cannot be told from any other and is taken (the README says so). Its
// replay at the next connection is ignored.
TEST_F(MqttBridgeTest, ARetainedSetPublishedWhileConnectedIsTakenAndIgnoredWhenReplayed)
{
    connectModule();
    startBridge(true);
    // Once a subscriber of our own has a publish made after the bridge
    // connected, the broker has the bridge's subscription too.
    Subscriber live(broker, QString(kPrefix) + "/input/0");
    reply("input;0001\r");
    ASSERT_TRUE(live.waitFor(topic("input/0"), "ON"));

    ASSERT_TRUE(mqtt_test::publish(broker, topic("output/7/set"), "ON", true));
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=Mod-Secret-77&Mask=0080&State=0080&"))
        << module.received().toStdString();

    bridge.reset();
    startBridge(true);
    EXPECT_TRUE(waitForLine("mqtt ignored " + topic("output/7/set")
                            + " ON: retained; a command counts only when it is sent"));
}

// Without a module a command has nowhere to go: a line says so, and nothing
// is thrown.
TEST_F(MqttBridgeTest, ASetWithoutAModuleIsIgnoredWithALine)
{
    startBridge(true);
    ASSERT_TRUE(mqtt_test::publish(broker, topic("output/3/set"), "ON"));
    EXPECT_TRUE(waitForLine("mqtt ignored " + topic("output/3/set") + " ON: no module is connected"));
}

} // namespace
