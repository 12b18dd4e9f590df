// The bridge's words with no broker at all: the topics and payloads other
// programs read, the commands read from topics, prefixes, broker addresses,
// the back-off between tries, and the words for the link's state.
#include "MqttBrokerSettings.h"
#include "MqttClient.h"
#include "MqttTopics.h"
#include "NamedCases.h"

#include <mosquitto.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace {

using mqtt::Command;
using mqtt::Refusal;

// Programs outside the bridge match these strings letter for letter, so the expected values are
// written out whole. Building them from the bridge's own helpers would let a changed word pass
// unnoticed.
TEST(MqttTopicsTest, TopicsAndPayloadsAreTheOnesOtherProgramsRead)
{
    EXPECT_EQ(mqtt::statusTopic("mirad/502"), "mirad/502/status");
    EXPECT_EQ(mqtt::moduleTopic("mirad/502"), "mirad/502/module");
    EXPECT_EQ(mqtt::channelTopic("mirad/502", mqtt::Group::Output, 0), "mirad/502/output/0");
    EXPECT_EQ(mqtt::channelTopic("mirad/502", mqtt::Group::Input, 11), "mirad/502/input/11");
    EXPECT_EQ(mqtt::channelTopic("plant", mqtt::Group::Counter, 7), "plant/counter/7");
    // In MQTT "+" stands for exactly one level, so a single filter covers every channel of its
    // group. A state topic such as plant/output/3 lacks the last level, so these filters do not
    // bring the bridge's own published states back as commands.
    EXPECT_EQ(mqtt::commandFilters("plant"), (std::array<std::string, 2>{"plant/output/+/set", "plant/counter/+/clear"}));
    EXPECT_EQ(mqtt::switchWord(true), "ON");
    EXPECT_EQ(mqtt::switchWord(false), "OFF");
}

struct CommandCase : cases::Named
{
    const char *topic;
    const char *payload;
    std::optional<Command> command;
    // Compared only when command is empty; rows that expect a command leave it as {}.
    Refusal refusal;
};

using MqttCommandTest = cases::Test<CommandCase>;

TEST_P(MqttCommandTest, ReadsOnlyCommandsUnderThePrefix)
{
    const mqtt::CommandRead read = mqtt::readCommand("mirad/502", GetParam().topic, GetParam().payload);
    EXPECT_EQ(read.command, GetParam().command);
    // A read that yields a command has no refusal to speak of, so the field is checked for refused
    // rows alone.
    if (!GetParam().command) {
        EXPECT_EQ(read.refusal, GetParam().refusal);
    }
}

constexpr auto kSwitch = Command::Kind::SwitchOutput;
constexpr auto kClear = Command::Kind::ClearCounter;

// Refusals fall into three kinds. A topic of the wrong shape is UnknownTopic, a right shape with a
// bad channel is NoSuchChannel, and a good channel with a word other than ON or OFF is BadPayload.
// Channels run from 0 to 11, so 11 passes and 12 does not. "03" and "+3" are refused although they
// could be read as 3, and the twenty-digit number, too big for 64 bits, must not wrap round to a
// channel. The 5021 row shows that the prefix has to end at a level boundary.
INSTANTIATE_TEST_SUITE_P(
    Topics, MqttCommandTest,
    testing::Values(
        CommandCase{{"SwitchOn"}, "mirad/502/output/3/set", "ON", Command{kSwitch, 3, true}, {}},
        CommandCase{{"SwitchOffTheLast"}, "mirad/502/output/11/set", "OFF", Command{kSwitch, 11, false}, {}},
        CommandCase{{"ClearWithAnyPayload"}, "mirad/502/counter/0/clear", "whatever", Command{kClear, 0, false}, {}},
        CommandCase{{"ClearWithNoPayload"}, "mirad/502/counter/11/clear", "", Command{kClear, 11, false}, {}},
        CommandCase{{"LowerCase"}, "mirad/502/output/3/set", "on", std::nullopt, Refusal::BadPayload},
        CommandCase{{"Toggle"}, "mirad/502/output/3/set", "TOGGLE", std::nullopt, Refusal::BadPayload},
        CommandCase{{"EmptySet"}, "mirad/502/output/3/set", "", std::nullopt, Refusal::BadPayload},
        CommandCase{{"PastTheLast"}, "mirad/502/output/12/set", "ON", std::nullopt, Refusal::NoSuchChannel},
        CommandCase{{"Negative"}, "mirad/502/output/-1/set", "ON", std::nullopt, Refusal::NoSuchChannel},
        CommandCase{{"LeadingZero"}, "mirad/502/output/03/set", "ON", std::nullopt, Refusal::NoSuchChannel},
        CommandCase{{"Plus"}, "mirad/502/output/+3/set", "ON", std::nullopt, Refusal::NoSuchChannel},
        CommandCase{{"Empty"}, "mirad/502/output//set", "ON", std::nullopt, Refusal::NoSuchChannel},
        CommandCase{{"Huge"}, "mirad/502/counter/99999999999999999999/clear", "", std::nullopt, Refusal::NoSuchChannel},
        CommandCase{{"SetOnAnInput"}, "mirad/502/input/3/set", "ON", std::nullopt, Refusal::UnknownTopic},
        CommandCase{{"ClearOnAnOutput"}, "mirad/502/output/3/clear", "", std::nullopt, Refusal::UnknownTopic},
        CommandCase{{"TheStateTopic"}, "mirad/502/output/3", "ON", std::nullopt, Refusal::UnknownTopic},
        CommandCase{{"ALevelMore"}, "mirad/502/output/3/set/now", "ON", std::nullopt, Refusal::UnknownTopic},
        CommandCase{{"Status"}, "mirad/502/status", "offline", std::nullopt, Refusal::UnknownTopic},
        CommandCase{{"AnotherPrefix"}, "mirad/503/output/3/set", "ON", std::nullopt, Refusal::UnknownTopic},
        CommandCase{{"APrefixThatOnlyStartsTheSame"}, "mirad/5021/output/3/set", "ON", std::nullopt,
                    Refusal::UnknownTopic},
        CommandCase{{"ThePrefixAlone"}, "mirad/502", "ON", std::nullopt, Refusal::UnknownTopic}),
    cases::byName);

TEST(MqttTopicsTest, APrefixIsATopicWithoutWildcards)
{
    const struct
    {
        // A std::string, not a C string, so that a row can hold a NUL byte. The length 6 given in
        // that row keeps the whole text; without it the string would end at "mi" and the row would
        // test an ordinary prefix.
        std::string prefix;
        bool valid;
    } cases[] = {
        {"mirad/502", true}, {"plant", true},     {"a/b/c", true},
        {"", false},         {"mirad/", false},   {"mirad/+", false},
        {"mirad/#", false},  {"$SYS/x", false},   {std::string("mi\0rad", 6), false},
    };
    // A trailing slash is refused because appending "/status" to "mirad/" would give an empty
    // level, "mirad//status".
    for (const auto &row : cases)
        EXPECT_EQ(mqtt::isPrefix(row.prefix), row.valid) << row.prefix;
}

// The transport chooses the port only when the text has none: 1883 plain, 8883 with TLS, while
// 1884 stays 1884 under both. An IPv6 address needs brackets to carry a port; bare "fd00::5" is
// all host, and its final 5 is not taken for one.
TEST(MqttBrokerAddressTest, HostAndPortWithTheDefaultForTheTransport)
{
    const struct
    {
        const char *text;
        bool tls;
        // Empty means the text must be refused. 0 and 65536 lie just outside the usable ports, 1
        // to 65535.
        std::optional<MqttBrokerAddress> address;
    } cases[] = {
        {"broker.plant", false, MqttBrokerAddress{"broker.plant", 1883}},
        {"broker.plant", true, MqttBrokerAddress{"broker.plant", 8883}},
        {"10.0.0.5:1884", false, MqttBrokerAddress{"10.0.0.5", 1884}},
        {"10.0.0.5:1884", true, MqttBrokerAddress{"10.0.0.5", 1884}},
        {"[::1]", false, MqttBrokerAddress{"::1", 1883}},
        {"[fd00::5]:8884", true, MqttBrokerAddress{"fd00::5", 8884}},
        {"fd00::5", false, MqttBrokerAddress{"fd00::5", 1883}},
        {"", false, std::nullopt},
        {":1883", false, std::nullopt},
        {"host:", false, std::nullopt},
        {"host:0", false, std::nullopt},
        {"host:65536", false, std::nullopt},
        {"host:18x", false, std::nullopt},
        {"[::1", false, std::nullopt},
        {"[::1]1883", false, std::nullopt},
        {"[]:1883", false, std::nullopt},
    };
    for (const auto &row : cases)
        EXPECT_EQ(parseBrokerAddress(row.text, row.tls), row.address) << row.text << (row.tls ? " with TLS" : "");
}

// The steps build on one settings object, so their order matters: the CA file alone moves the
// default from 1883 to 8883, then a port set by hand wins although the CA file is still there.
TEST(MqttBrokerAddressTest, NoPortGivenMeansTheTransportsOwn)
{
    MqttBrokerSettings settings;
    EXPECT_EQ(settings.portToUse(), 1883);
    settings.caFile = "/etc/ssl/plant-ca.crt";
    EXPECT_EQ(settings.portToUse(), 8883);
    settings.port = 18883;
    EXPECT_EQ(settings.portToUse(), 18883);
}

TEST(MqttRetryTest, DelaysDoubleFromOneSecondToThirty)
{
    std::vector<long> delays;
    // The loop counts entries and does not wait for a delay to be reached, because the delay stops
    // changing at the cap.
    for (auto delay = MqttClient::kFirstRetryDelay; delays.size() < 8; delay = MqttClient::nextRetryDelay(delay))
        delays.push_back(long(delay.count()));
    // Doubling 16 would give 32, which is cut to 30; the two further entries show that it stays
    // there.
    EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
}

TEST(MqttLinkStateTest, WordsSayWhyAndWhenTheNextTryIs)
{
    using Kind = MqttLinkState::Kind;
    using Reason = MqttLinkState::Reason;
    using std::chrono::seconds;
    // The reason decides which number supplies the words: the errno for NotReached with
    // MOSQ_ERR_ERRNO, the broker's connect answer for Refused, the library's error code for Lost.
    // The library's texts are asked for at run time, so their exact wording is not fixed here.
    const struct
    {
        MqttLinkState state;
        std::string words;
    } cases[] = {
        {{Kind::Stopped}, "stopped"},
        {{Kind::Connecting}, "connecting"},
        {{Kind::Connected}, "connected"},
        {{Kind::Disconnected, Reason::NotReached, MOSQ_ERR_ERRNO, ECONNREFUSED, seconds(1)},
         "not reached: Connection refused; trying again in 1 s"},
        {{Kind::Disconnected, Reason::Refused, 5, 0, seconds(4)},
         std::string("refused: ") + mosquitto_connack_string(5) + "; trying again in 4 s"},
        {{Kind::Disconnected, Reason::Lost, MOSQ_ERR_CONN_LOST, 0, seconds(30)},
         std::string("connection lost: ") + mosquitto_strerror(MOSQ_ERR_CONN_LOST) + "; trying again in 30 s"},
    };
    for (const auto &row : cases)
        EXPECT_EQ(mqttLinkStateWords(row.state), row.words);
}

} // namespace
