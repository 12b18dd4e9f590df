// Home Assistant's discovery topics: the node id made of a prefix, and what
// a real broker (mosquitto, started by the test) keeps for a bridge that
// publishes them: 36 retained config topics of one device, outputs as
// switches only while commands are allowed.
#include "ModuleSession.h"
#include "MqttBridge.h"
#include "MqttBroker.h"
#include "MqttDiscovery.h"
#include "NamedCases.h"
#include "Wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using mqtt_test::kTimeoutMs;
using mqtt_test::Subscriber;

// One row: a prefix as the settings would give it, and the node id it must turn into. The first
// braces of each row below fill the base, whose name is the test's.
struct NodeIdCase : cases::Named
{
    const char *prefix;
    const char *nodeId;
};

using MakesTheNodeId = cases::Test<NodeIdCase>;

TEST_P(MakesTheNodeId, Case)
{
    EXPECT_EQ(mqtt::discoveryNodeId(GetParam().prefix), GetParam().nodeId);
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, MakesTheNodeId,
    testing::Values(NodeIdCase{{"PortPrefix"}, "mirad/5020", "mirad_2f5020"},
                    NodeIdCase{{"KeepsLettersDigitsDash"}, "Plant-2a", "Plant-2a"},
                    NodeIdCase{{"UnderscoreDoubled"}, "plant_2", "plant__2"},
                    NodeIdCase{{"SpacesAndDots"}, "hall 3/io.box", "hall_203_2fio_2ebox"},
                    // Each byte of a letter outside ASCII is escaped.
                    NodeIdCase{{"NonAscii"}, "halle/\xc3\xa4", "halle_2f_c3_a4"}),
    cases::byName);

// Prefixes that a node id made by replacing characters folded into one: the
// switch of one module's device then sent its /set to the other's topics.
// Each makes a node id of its own, of the characters Home Assistant takes.
TEST(MqttDiscoveryNodeIdTest, TwoPrefixesNeverMakeOneNodeId)
{
    const std::vector<std::string> prefixes = {
        "a.b", "a_b", "a/b", "a b", "a-b", "a__b", "a_/b", "a/_b", "a_2eb", "a_2fb", "a\xc3\xa4", "a__", "a_", "a/",
        "ab", "a.b/c", "a/b.c", "a_b_c", "a_2e", "a.", "A.b"};
    std::map<std::string, std::string> seen;
    const QRegularExpression allowed(QStringLiteral("^[a-zA-Z0-9_-]+$"));
    for (const std::string &prefix : prefixes) {
        const std::string node = mqtt::discoveryNodeId(prefix);
        EXPECT_TRUE(allowed.match(QString::fromStdString(node)).hasMatch()) << node;
        const auto [other, inserted] = seen.emplace(node, prefix);
        EXPECT_TRUE(inserted) << "'" << prefix << "' and '" << other->second << "' both make " << node;
    }
}

// One setting of commandsAllowed and the component under which the twelve outputs must then
// appear; inputs and counters are the same in both rows.
struct DiscoveryCase : cases::Named
{
    bool commandsAllowed;
    const char *outputComponent;
};

class MqttDiscoveryTest : public testing::TestWithParam<DiscoveryCase>
{
protected:
    // mosquitto_sub's lines end a topic at a space: none here.
    static constexpr const char *kPrefix = "plant/hall-3.a";
    static constexpr const char *kNode = "plant_2fhall-3_2ea";

    void SetUp() override
    {
        // A fatal failure here ends SetUp and keeps the test body from running, so no test waits
        // on a broker that did not start.
        ASSERT_TRUE(broker.start()) << broker.log().toStdString();
        session.setPollingInterval(0);
        session.listen(0);
    }

    mqtt_test::Broker broker;
    ModuleSession session{[] { return std::string(); }};
    // Declared last so that it is destroyed first, while the session and the broker it was made
    // with still exist.
    std::unique_ptr<MqttBridge> bridge;
};

// The broker keeps a config topic for each channel, retained, parsed as a
// JSON object of the right component, all of one device, each with its own
// unique id, its state topic, and both availability topics, all required.
TEST_P(MqttDiscoveryTest, TheBrokerKeepsAConfigForEachChannel)
{
    const DiscoveryCase &row = GetParam();
    // Subscribed before the bridge starts; its "online" is the mark that the bridge has finished
    // announcing itself.
    Subscriber status(broker, QString(kPrefix) + "/status");
    MqttBridge::Settings settings;
    settings.broker.host = "127.0.0.1";
    settings.broker.port = broker.port();
    settings.prefix = kPrefix;
    settings.commandsAllowed = row.commandsAllowed;
    settings.discovery = true;
    bridge = std::make_unique<MqttBridge>(session, settings);
    bridge->start();
    // The configs go before the status: all are with the broker now.
    ASSERT_TRUE(status.waitFor(std::string(kPrefix) + "/status", "online"));

    // Come later, it sees only what the broker kept.
    Subscriber configs(broker, "homeassistant/#");
    // Three groups of 12 channels make 36; the size check that follows catches a topic too many.
    ASSERT_TRUE(configs.waitForTopics(36));
    const std::map<std::string, std::string> kept = configs.latest();
    EXPECT_EQ(kept.size(), 36u);
    // A broker sets the retained flag only on messages it hands out from its store to a new
    // subscription, so the flag shows that these were kept and not merely passed on.
    for (const mqtt_test::Seen &seen : configs.seen())
        EXPECT_TRUE(seen.retained) << seen.topic;

    struct Group
    {
        const char *name;
        const char *component;
        // True where the state is ON or OFF and the config must name both payloads; counters carry
        // a number instead.
        bool onOff;
    };
    const Group groups[] = {{"output", row.outputComponent, true},
                            {"input", "binary_sensor", true},
                            {"counter", "sensor", false}};
    std::set<QString> uniqueIds;
    QJsonObject firstDevice;
    for (const Group &group : groups) {
        for (int n = 0; n < 12; ++n) {
            const std::string object = std::string(group.name) + '_' + std::to_string(n);
            const std::string topic =
                std::string("homeassistant/") + group.component + '/' + kNode + '/' + object + "/config";
            SCOPED_TRACE(topic);
            const auto found = kept.find(topic);
            // Fatal, because the lines below read through the iterator.
            ASSERT_NE(found, kept.end());
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(found->second), &error);
            ASSERT_EQ(error.error, QJsonParseError::NoError) << found->second;
            ASSERT_TRUE(document.isObject());
            const QJsonObject config = document.object();

            // For output 0 this is "plant/hall-3.a/output/0", the bridge's own topic with the
            // prefix unchanged, unlike the node id in the config topic.
            const QString state = QStringLiteral("%1/%2/%3").arg(kPrefix, group.name).arg(n);
            EXPECT_EQ(config.value(u"state_topic").toString(), state);
            // A set drops duplicates, so two channels sharing an id would leave fewer than 36 at
            // the end.
            uniqueIds.insert(config.value(u"unique_id").toString());
            if (group.onOff) {
                EXPECT_EQ(config.value(u"payload_on").toString(), QStringLiteral("ON"));
                EXPECT_EQ(config.value(u"payload_off").toString(), QStringLiteral("OFF"));
            }
            // Only a switch may name a command topic, such as "plant/hall-3.a/output/0/set". In
            // the row without commands no config has one, the outputs included.
            if (std::string(group.component) == "switch")
                EXPECT_EQ(config.value(u"command_topic").toString(), state + "/set");
            else
                EXPECT_FALSE(config.contains(u"command_topic"));

            EXPECT_EQ(config.value(u"availability_mode").toString(), QStringLiteral("all"));
            const QJsonArray availability = config.value(u"availability").toArray();
            ASSERT_EQ(availability.size(), 2);
            const QJsonObject online = availability[0].toObject();
            const QJsonObject module = availability[1].toObject();
            EXPECT_EQ(online.value(u"topic").toString(), QString(kPrefix) + "/status");
            EXPECT_EQ(online.value(u"payload_available").toString(), QStringLiteral("online"));
            EXPECT_EQ(online.value(u"payload_not_available").toString(), QStringLiteral("offline"));
            EXPECT_EQ(module.value(u"topic").toString(), QString(kPrefix) + "/module");
            EXPECT_EQ(module.value(u"payload_available").toString(), QStringLiteral("connected"));
            EXPECT_EQ(module.value(u"payload_not_available").toString(), QStringLiteral("disconnected"));

            const QJsonObject device = config.value(u"device").toObject();
            EXPECT_EQ(device.value(u"identifiers").toArray(), QJsonArray{QString(kNode)});
            EXPECT_EQ(device.value(u"model").toString(), QStringLiteral("digital I/O module"));
            EXPECT_TRUE(device.value(u"name").toString().contains(QString(kPrefix)));
            // The first config's device becomes the reference; the other 35 must equal it in full,
            // not just in identifiers.
            if (firstDevice.isEmpty())
                firstDevice = device;
            EXPECT_EQ(device, firstDevice);
        }
    }
    EXPECT_EQ(uniqueIds.size(), 36u);
}

// A run with commands, then one without: the switches the first left on the
// broker are gone, the outputs are binary sensors alone; and back again.
TEST_P(MqttDiscoveryTest, ARunWithTheOtherSettingRemovesTheOutputsItLeft)
{
    const DiscoveryCase &row = GetParam();
    // Compared as a std::string, so by content and not by pointer.
    const std::string other = row.outputComponent == std::string("switch") ? "binary_sensor" : "switch";
    // The opposite setting runs first and the row's own last, so what the broker holds at the end
    // must fit the row. For the switch row that is false, then true.
    for (const bool commandsAllowed : {!row.commandsAllowed, row.commandsAllowed}) {
        // A new subscriber for each pass, so that an "online" received in the first cannot satisfy
        // the wait in the second.
        Subscriber status(broker, QString(kPrefix) + "/status");
        MqttBridge::Settings settings;
        settings.broker.host = "127.0.0.1";
        settings.broker.port = broker.port();
        settings.prefix = kPrefix;
        settings.commandsAllowed = commandsAllowed;
        settings.discovery = true;
        bridge = std::make_unique<MqttBridge>(session, settings);
        bridge->start();
        ASSERT_TRUE(status.waitFor(std::string(kPrefix) + "/status", "online"));
        // Ends this bridge before the next one starts with the same prefix. After the last pass
        // none is running, and the configs read below are what the broker kept by itself.
        bridge.reset();
    }
    Subscriber configs(broker, "homeassistant/#");
    ASSERT_TRUE(configs.waitForTopics(36));
    const std::map<std::string, std::string> kept = configs.latest();
    // Outputs left under the other component would add 12 topics and make this 48.
    EXPECT_EQ(kept.size(), 36u);
    for (int n = 0; n < 12; ++n) {
        const std::string object = std::string("/") + kNode + "/output_" + std::to_string(n) + "/config";
        EXPECT_TRUE(kept.count("homeassistant/" + std::string(row.outputComponent) + object)) << object;
        EXPECT_FALSE(kept.count("homeassistant/" + other + object)) << object;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, MqttDiscoveryTest,
    testing::Values(DiscoveryCase{{"AllowedOutputsAreSwitches"}, true, "switch"},
                    DiscoveryCase{{"OffOutputsAreReadOnly"}, false, "binary_sensor"}),
    cases::byName);

// A run with discovery, then one without: what the first left on the broker
// is gone, and Home Assistant removes the entities. All that the second
// publishes under homeassistant/ is empty, and only its own node's: another
// prefix's configs stay.
TEST(MqttDiscoveryOff, ClearsTheConfigsItsNodeLeft)
{
    mqtt_test::Broker broker;
    ASSERT_TRUE(broker.start());
    ModuleSession session{[] { return std::string(); }};
    session.setPollingInterval(0);
    session.listen(0);
    const std::string prefix = "mirad/off";
    const auto run = [&](const std::string &runPrefix, bool discovery) {
        Subscriber status(broker, QString::fromStdString(runPrefix + "/status"));
        MqttBridge::Settings settings;
        settings.broker.host = "127.0.0.1";
        settings.broker.port = broker.port();
        settings.prefix = runPrefix;
        settings.commandsAllowed = true;
        settings.discovery = discovery;
        MqttBridge bridge(session, settings);
        bridge.start();
        return status.waitFor(runPrefix + "/status", "online");
    };
    ASSERT_TRUE(run(prefix, true));
    ASSERT_TRUE(run("mirad/kept", true));

    Subscriber everything(broker, "homeassistant/#");
    ASSERT_TRUE(everything.waitForTopics(72));
    ASSERT_TRUE(run(prefix, false));
    // The configs go before the status: the broker has cleared them now.
    // (A live subscriber is not told which messages were retained.)
    long cleared = 0;
    for (const mqtt_test::Seen &seen : everything.seen()) {
        if (seen.payload.empty()) {
            ++cleared;
            EXPECT_NE(seen.topic.find("/" + mqtt::discoveryNodeId(prefix) + "/"), std::string::npos) << seen.topic;
        }
    }
    EXPECT_EQ(cleared, 48); // both components of the outputs, the inputs, the counters

    // Come later, a subscriber sees only the other node's configs; the
    // status ("offline": the run has ended), asked for after them, arrives
    // after any kept config.
    Subscriber late(broker, "homeassistant/#", {"-t", QString::fromStdString(prefix + "/status")});
    ASSERT_TRUE(late.waitFor(prefix + "/status", "offline"));
    std::set<std::string> nodes;
    for (const auto &[topic, payload] : late.latest()) {
        if (topic.starts_with("homeassistant/"))
            nodes.insert(topic.substr(0, topic.rfind('/', topic.rfind('/') - 1)));
    }
    EXPECT_EQ(late.latest().size(), 36u + 1u);
    for (const std::string &node : nodes)
        EXPECT_NE(node.find(mqtt::discoveryNodeId("mirad/kept")), std::string::npos) << node;
}

} // namespace
