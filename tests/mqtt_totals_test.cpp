// Counter totals on a real broker (mosquitto, started by the test on a port
// of its own): P/counter/N/total retained beside the raw value, carried
// across a reset and a text that is no number; a total kept from an earlier
// run published before its counter is read; and Home Assistant's discovery
// announcing each total as a sensor that counts up, and clearing it.
#include "FakeModule.h"
#include "ModuleSession.h"
#include "MqttBridge.h"
#include "MqttBroker.h"
#include "MqttDiscovery.h"
#include "MqttTopics.h"
#include "PrivateFile.h"
#include "TotalsFile.h"
#include "Wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

using mqtt_test::kTimeoutMs;
using mqtt_test::Subscriber;

class MqttTotalsTest : public testing::Test
{
protected:
    // mosquitto_sub's lines end a topic at a space: none here.
    static constexpr const char *kPrefix = "plant/totals-1";
    static constexpr const char *kNode = "plant_2ftotals-1";

    void SetUp() override
    {
        ASSERT_TRUE(broker.start()) << broker.log().toStdString();
        session.setPollingInterval(0);
        session.listen(0);
    }

    MqttBridge::Settings settings(bool discovery) const
    {
        MqttBridge::Settings made;
        made.broker.host = "127.0.0.1";
        made.broker.port = broker.port();
        made.prefix = kPrefix;
        made.discovery = discovery;
        made.counterTotals = true;
        return made;
    }

    // A bridge started, its whole state with the broker once the status is.
    void startBridge(bool discovery = false)
    {
        Subscriber status(broker, QString(kPrefix) + "/status");
        bridge = std::make_unique<MqttBridge>(session, settings(discovery));
        bridge->start();
        ASSERT_TRUE(status.waitFor(topic("status"), "online"));
    }

    void connectModule()
    {
        ASSERT_TRUE(module.connectTo(session.listeningPort()));
        ASSERT_TRUE(module.expect("GET /output?PW=&"));
    }

    void reply(const QByteArray &text)
    {
        const quint64 before = session.statistics().repliesRead();
        module.send(text);
        ASSERT_TRUE(waitUntil([&] { return session.statistics().repliesRead() > before; }, kTimeoutMs));
    }

    static std::string topic(const std::string &rest) { return std::string(kPrefix) + "/" + rest; }

    // Declared first, so that it goes last: the bridge says goodbye to it.
    mqtt_test::Broker broker;
    ModuleSession session{[] { return std::string(); }};
    FakeModule module;
    std::unique_ptr<MqttBridge> bridge;
};

// Each total right beside its value, retained; a reset and a text that is no
// number leave the total where it was (and publish only the value), and the
// count goes on from it; a
// subscriber that comes later gets every value and every total from the
// broker, and nothing else.
TEST_F(MqttTotalsTest, EachTotalIsPublishedRetainedBesideItsValue)
{
    startBridge();
    Subscriber live(broker, QString(kPrefix) + "/#");
    ASSERT_TRUE(live.waitFor(topic("status"), "online"));
    connectModule();
    reply("counter;1;2;3;4;5;6;7;8;9;10;11;4294967295\r");
    ASSERT_TRUE(live.waitFor(topic("counter/11/total"), "4294967295"));
    reply("counter3;0\r");
    ASSERT_TRUE(live.waitFor(topic("counter/3"), "0"));
    reply("counter3;5\r");
    ASSERT_TRUE(live.waitFor(topic("counter/3/total"), "9"));
    reply("counter5;abc\r");
    ASSERT_TRUE(live.waitFor(topic("counter/5"), "abc"));
    reply("counter5;7\r");
    ASSERT_TRUE(live.waitFor(topic("counter/5/total"), "7"));
    reply("counter11;2\r");
    ASSERT_TRUE(live.waitFor(topic("counter/11/total"), "4294967297"));

    // The value goes first, its total right after it when it changed it.
    const auto seenOf = [&](const std::string &counter) {
        std::vector<std::string> seen;
        for (const mqtt_test::Seen &message : live.seen()) {
            if (message.topic == topic(counter) || message.topic == topic(counter + "/total"))
                seen.push_back(message.topic.substr(std::string(kPrefix).size() + 1) + " " + message.payload);
        }
        return seen;
    };
    EXPECT_EQ(seenOf("counter/3"), (std::vector<std::string>{"counter/3 4", "counter/3/total 4", "counter/3 0",
                                                             "counter/3 5", "counter/3/total 9"}));
    EXPECT_EQ(seenOf("counter/5"), (std::vector<std::string>{"counter/5 6", "counter/5/total 6", "counter/5 abc",
                                                             "counter/5 7", "counter/5/total 7"}));

    std::map<std::string, std::string> expected{{topic("status"), "online"}, {topic("module"), "connected"}};
    for (int n = 0; n < 12; ++n) {
        const std::string counter = "counter/" + std::to_string(n);
        expected[topic(counter)] = std::to_string(n + 1);
        expected[topic(counter + "/total")] = std::to_string(n + 1);
    }
    expected[topic("counter/3")] = "5";
    expected[topic("counter/3/total")] = "9";
    expected[topic("counter/5")] = "7";
    expected[topic("counter/5/total")] = "7";
    expected[topic("counter/11")] = "2";
    expected[topic("counter/11/total")] = "4294967297";
    EXPECT_EQ(live.latest(), expected);

    Subscriber late(broker, QString(kPrefix) + "/#");
    ASSERT_TRUE(late.waitForTopics(expected.size()));
    ASSERT_TRUE(late.waitFor(topic("counter/11/total"), "4294967297"));
    EXPECT_EQ(late.latest(), expected);
    for (const mqtt_test::Seen &message : late.seen())
        EXPECT_TRUE(message.retained) << message.topic;
}

// A counter cleared from MQTT is reset, its total is not: the clearing
// publishes the value alone, and the count goes on from the total.
TEST_F(MqttTotalsTest, ACounterClearedFromTheBrokerKeepsItsTotal)
{
    MqttBridge::Settings withCommands = settings(false);
    withCommands.commandsAllowed = true;
    Subscriber status(broker, QString(kPrefix) + "/status");
    bridge = std::make_unique<MqttBridge>(session, withCommands);
    bridge->start();
    ASSERT_TRUE(status.waitFor(topic("status"), "online"));
    Subscriber live(broker, QString(kPrefix) + "/counter/#");
    connectModule();
    reply("counter2;40\r");
    ASSERT_TRUE(live.waitFor(topic("counter/2/total"), "40"));
    ASSERT_TRUE(mqtt_test::publish(broker, topic("counter/2/clear"), ""));
    ASSERT_TRUE(module.expect("GET /counterclear2?PW=&"));
    reply("counter2;0\r");
    ASSERT_TRUE(live.waitFor(topic("counter/2"), "0"));
    reply("counter2;3\r");
    ASSERT_TRUE(live.waitFor(topic("counter/2/total"), "43"));
    EXPECT_EQ(live.count(topic("counter/2/total")), 2);
}

// A total kept from an earlier run is known before the counter is read:
// the broker has it from the connection on, with no value beside it yet.
TEST_F(MqttTotalsTest, AKeptTotalIsPublishedBeforeItsCounterIsRead)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(TotalsFile::fileName());
    CounterTotals::KeptCounters kept;
    kept[7] = CounterTotals::Kept{1234, 34};
    ASSERT_EQ(writePrivateFile(file, TotalsFile::encode(kept)), 0);
    ASSERT_EQ(session.setTotalsFile(file), QString());
    startBridge();

    Subscriber late(broker, QString(kPrefix) + "/#");
    ASSERT_TRUE(late.waitFor(topic("counter/7/total"), "1234"));
    ASSERT_TRUE(late.waitForTopics(3));
    EXPECT_EQ(late.latest(), (std::map<std::string, std::string>{{topic("status"), "online"},
                                                                  {topic("module"), "disconnected"},
                                                                  {topic("counter/7/total"), "1234"}}));
    // Counted on from it once read: back at 0, then 6 more.
    connectModule();
    reply("counter7;0\r");
    reply("counter7;6\r");
    EXPECT_TRUE(late.waitFor(topic("counter/7/total"), "1240"));
}

// With discovery, each total is a sensor of the module's device that
// counts up, beside the 36 channels; each has its own unique id and the
// availability of the channels.
TEST_F(MqttTotalsTest, DiscoveryAnnouncesEachTotalAsASensorThatCountsUp)
{
    startBridge(true);
    Subscriber configs(broker, "homeassistant/#");
    ASSERT_TRUE(configs.waitForTopics(36 + 12));
    const std::map<std::string, std::string> kept = configs.latest();
    EXPECT_EQ(kept.size(), 36u + 12u);

    std::set<QString> uniqueIds;
    QJsonObject counterDevice;
    for (const auto &[topic, payload] : kept) {
        const QJsonObject config = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
        uniqueIds.insert(config.value(u"unique_id").toString());
        if (topic == std::string("homeassistant/sensor/") + kNode + "/counter_0/config")
            counterDevice = config.value(u"device").toObject();
    }
    EXPECT_EQ(uniqueIds.size(), 36u + 12u);
    ASSERT_FALSE(counterDevice.isEmpty());

    for (int n = 0; n < 12; ++n) {
        const std::string config = std::string("homeassistant/sensor/") + kNode + "/counter_" + std::to_string(n)
                                   + "_total/config";
        SCOPED_TRACE(config);
        const auto found = kept.find(config);
        ASSERT_NE(found, kept.end());
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(found->second), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << found->second;
        const QJsonObject total = document.object();
        EXPECT_EQ(total.value(u"state_topic").toString(), QStringLiteral("%1/counter/%2/total").arg(kPrefix).arg(n));
        EXPECT_EQ(total.value(u"state_class").toString(), QStringLiteral("total_increasing"));
        EXPECT_EQ(total.value(u"name").toString(), QStringLiteral("Counter %1 total").arg(n));
        EXPECT_EQ(total.value(u"unique_id").toString(), QStringLiteral("%1_counter_%2_total").arg(kNode).arg(n));
        EXPECT_FALSE(total.contains(u"command_topic"));
        EXPECT_EQ(total.value(u"device").toObject(), counterDevice);
        EXPECT_EQ(total.value(u"availability_mode").toString(), QStringLiteral("all"));
        const QJsonArray availability = total.value(u"availability").toArray();
        ASSERT_EQ(availability.size(), 2);
        EXPECT_EQ(availability[0].toObject().value(u"topic").toString(), QString(kPrefix) + "/status");
        EXPECT_EQ(availability[1].toObject().value(u"topic").toString(), QString(kPrefix) + "/module");
    }
}

// A run with discovery, then one without: the totals' configs go with the
// channels', so Home Assistant removes all the entities.
TEST_F(MqttTotalsTest, DiscoveryOffClearsTheTotalsToo)
{
    startBridge(true);
    {
        Subscriber configs(broker, "homeassistant/#");
        ASSERT_TRUE(configs.waitForTopics(36 + 12));
    }
    bridge.reset();
    startBridge(false);
    // Come later, a subscriber sees what the broker kept: after the status,
    // asked for after the configs, no config can still come.
    Subscriber late(broker, "homeassistant/#", {"-t", QString(kPrefix) + "/status"});
    ASSERT_TRUE(late.waitFor(topic("status"), "online"));
    EXPECT_EQ(late.latest(), (std::map<std::string, std::string>{{topic("status"), "online"}}));
}

// The total topics and their configs fit under any prefix taken.
TEST(MqttTotalsTopicsTest, TheTotalTopicsFitUnderAnyPrefixTaken)
{
    EXPECT_EQ(mqtt::totalTopic("mirad/host/80", 3), "mirad/host/80/counter/3/total");
    for (const std::string &prefix : {std::string("p"), std::string("a/b.c d"), std::string(20000, 'x') + "/m0",
                                     std::string(21000, '/').insert(0, "a") + "z"}) {
        if (!mqtt::isPrefix(prefix))
            continue;
        const std::size_t longest = mqtt::longestTopicSize(prefix);
        EXPECT_LE(mqtt::totalTopic(prefix, 11).size(), longest);
        for (const mqtt::DiscoveryMessage &message : mqtt::discoveryMessages(prefix, true, true))
            EXPECT_LE(message.topic.size(), longest) << message.topic.substr(0, 40);
    }
}

} // namespace
