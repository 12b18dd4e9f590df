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

#include <unistd.h>

namespace {

using protocol::Command;
using mqtt::Refusal;

// Checks functions that turn prefixes, channels, broker addresses and link states into text, or
// text back into values, mostly by comparing the result with a literal. The larger sets are
// tables: a struct holds one row, a parameterised test reads it through GetParam(), and an
// instantiation lists the rows, named by cases::byName. Smaller sets loop over a local array
// inside one test. The limits in the prefix table are computed from mqtt::discoveryTopic, so they
// follow that topic's layout. libmosquitto serves as a second opinion on text and topics and as
// the source of some expected words; no connection is opened.
TEST(MqttTopicsTest, TopicsAndPayloadsAreTheOnesOtherProgramsRead)
{
    EXPECT_EQ(mqtt::statusTopic("mirad/502"), "mirad/502/status");
    EXPECT_EQ(mqtt::moduleTopic("mirad/502"), "mirad/502/module");
    EXPECT_EQ(mqtt::channelTopic("mirad/502", protocol::Group::Output, 0), "mirad/502/output/0");
    EXPECT_EQ(mqtt::channelTopic("mirad/502", protocol::Group::Input, 11), "mirad/502/input/11");
    EXPECT_EQ(mqtt::channelTopic("plant", protocol::Group::Counter, 7), "plant/counter/7");
    // In an MQTT filter "+" matches exactly one level, so two subscriptions cover the twelve
    // outputs and the twelve counters. Inputs have no filter, as they take no command.
    EXPECT_EQ(mqtt::commandFilters("plant"), (std::array<std::string, 2>{"plant/output/+/set", "plant/counter/+/clear"}));
    EXPECT_EQ(mqtt::switchWord(true), "ON");
    EXPECT_EQ(mqtt::switchWord(false), "OFF");
}

struct CommandCase : cases::Named
{
    const char *topic;
    const char *payload;
    // Empty when the message must be refused; only then does the test look at refusal.
    std::optional<Command> command;
    Refusal refusal;
};

using MqttCommandTest = cases::Test<CommandCase>;

TEST_P(MqttCommandTest, ReadsOnlyCommandsUnderThePrefix)
{
    const mqtt::CommandRead read = mqtt::readCommand("mirad/502", GetParam().topic, GetParam().payload);
    EXPECT_EQ(read.command, GetParam().command);
    // Rows that expect a command leave refusal as {}, a mere filler, so comparing it there would
    // tie the test to a value that means nothing.
    if (!GetParam().command) {
        EXPECT_EQ(read.refusal, GetParam().refusal);
    }
}

// Short names for the rows below. A Command holds the action, the channel and the on/off value;
// for a clear the last is expected to be false, whatever the payload was.
constexpr auto kSwitch = Command::Action::SwitchOutput;
constexpr auto kClear = Command::Action::ClearCounter;

// Channels run from 0 to 11 and have one spelling each: "03" and "+3" are refused though a lenient
// number parser would read both as 3, and the twenty digits of Huge do not fit in 64 bits. ON and
// OFF must match exactly, while a clear ignores its payload. The state topic "mirad/502/output/3"
// is no command, even with the payload ON. "mirad/5021/..." begins with the characters of
// "mirad/502", so the prefix has to end at a level, not just match as leading text.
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

struct PrefixCase : cases::Named
{
    // A std::string and not a const char *, because the Nul row has a zero byte in the middle: a C
    // string would end there as "mi" and pass as a good prefix.
    std::string prefix;
    mqtt::PrefixProblem problem;
};

using PrefixProblem = mqtt::PrefixProblem;
using ChecksThePrefix = cases::Test<PrefixCase>;

// The library checks what the broker would refuse: a prefix taken is one
// every topic of the bridge can be sent with, and one refused as no text is
// one the library would refuse too (where it says "Malformed UTF-8" for
// ever, at every publish).
TEST_P(ChecksThePrefix, Case)
{
    const PrefixCase &row = GetParam();
    EXPECT_EQ(mqtt::prefixProblem(row.prefix), row.problem);
    // The yes/no answer has to agree with the detailed one on every row, so callers may use
    // either.
    EXPECT_EQ(mqtt::isPrefix(row.prefix), row.problem == PrefixProblem::None);
    // The size is passed along, so the library also sees what follows a zero byte. Its verdict is
    // compared for the NotText rows here; for accepted prefixes the whole topics are checked
    // below.
    const int libraryText = mosquitto_validate_utf8(row.prefix.data(), int(row.prefix.size()));
    if (row.problem == PrefixProblem::NotText) {
        EXPECT_EQ(libraryText, MOSQ_ERR_MALFORMED_UTF8);
    }
    // A refused prefix has no topics to check, and for some, such as one with a wildcard, the
    // checks below would rightly fail.
    if (row.problem != PrefixProblem::None)
        return;
    // The longest pairing of component and object: "binary_sensor" with "output_11" is 22 bytes,
    // against 16 for "sensor" with "counter_11", although that object name is the longer one. A
    // longer component or channel name would have to be used here and in kDiscoveryFrame.
    const std::string longest = mqtt::discoveryTopic("binary_sensor", mqtt::discoveryNodeId(row.prefix), "output_11");
    for (const std::string &topic : {row.prefix + "/counter/11/clear", mqtt::switchTopic(row.prefix, 11), longest}) {
        // longestTopicSize has to be an upper bound for each topic built from the prefix, the
        // escaped discovery topic included.
        EXPECT_LE(topic.size(), mqtt::longestTopicSize(row.prefix));
        EXPECT_EQ(mosquitto_validate_utf8(topic.data(), int(topic.size())), MOSQ_ERR_SUCCESS);
        // Valid text is not enough for publishing: this check refuses the wildcards "+" and "#",
        // which are valid UTF-8.
        EXPECT_EQ(mosquitto_pub_topic_check2(topic.data(), topic.size()), MOSQ_ERR_SUCCESS);
    }
}

// The longest prefix taken: its discovery topics, the prefix escaped at
// three bytes a byte of "/", are MQTT's 65,535 bytes at most.
const std::size_t kDiscoveryFrame = mqtt::discoveryTopic("binary_sensor", "", "output_11").size();
// The frame, the topic with an empty node id, is 45 bytes, which leaves 65,490 for the node id.
// (65,490 - 1) / 3 gives 21,829 slashes; escaped they take 65,487 bytes, with the two letters
// 65,489, and the topic is 65,534 bytes. One more slash would pass the limit. The last "a" keeps
// the prefix from ending in "/", which is refused for another reason. The constant above must stay
// first, since it is initialised in order of definition.
const std::string kLongestSlashes = "a" + std::string((65535 - kDiscoveryFrame - 1) / 3, '/') + "a";

// The limits are tested on both sides: 65,490 letters are taken, 65,491 refused. OneSlashTooMany
// adds "/a", four bytes once escaped, which makes 65,538. The NotText rows cover control
// characters, also those of two bytes such as U+0085, and sequences UTF-8 forbids: "/" in two
// bytes, the surrogate U+D800, and U+110000, just past the last code point. The literal of
// OverlongSlash is split because a "b" right after \xaf would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, ChecksThePrefix,
    testing::Values(
        PrefixCase{{"PortPrefix"}, "mirad/502", PrefixProblem::None},
        PrefixCase{{"OneLevel"}, "plant", PrefixProblem::None},
        PrefixCase{{"HostAndPort"}, "mirad/plant-pc.local/80", PrefixProblem::None},
        PrefixCase{{"Umlaut"}, "halle/\xc3\xa4", PrefixProblem::None},
        PrefixCase{{"FourByteCharacter"}, "plant/\xf0\x9f\x8f\xad", PrefixProblem::None},
        PrefixCase{{"LongestWithoutEscapes"}, std::string(65535 - kDiscoveryFrame, 'a'), PrefixProblem::None},
        PrefixCase{{"LongestTakenWithEscapes"}, kLongestSlashes, PrefixProblem::None},
        PrefixCase{{"Empty"}, "", PrefixProblem::NotATopic},
        PrefixCase{{"TrailingSlash"}, "mirad/", PrefixProblem::NotATopic},
        PrefixCase{{"PlusWildcard"}, "mirad/+", PrefixProblem::NotATopic},
        PrefixCase{{"HashWildcard"}, "mirad/#", PrefixProblem::NotATopic},
        PrefixCase{{"BrokersOwn"}, "$SYS/x", PrefixProblem::NotATopic},
        PrefixCase{{"Nul"}, std::string("mi\0rad", 6), PrefixProblem::NotText},
        PrefixCase{{"LineEnd"}, "mirad\nplant", PrefixProblem::NotText},
        PrefixCase{{"Tab"}, "mirad\tplant", PrefixProblem::NotText},
        PrefixCase{{"Delete"}, "mirad\x7fplant", PrefixProblem::NotText},
        PrefixCase{{"NextLineU0085"}, "mirad\xc2\x85plant", PrefixProblem::NotText},
        PrefixCase{{"C1U009F"}, "mirad\xc2\x9fplant", PrefixProblem::NotText},
        PrefixCase{{"LoneContinuationByte"}, "mirad\x80", PrefixProblem::NotText},
        PrefixCase{{"Latin1Byte"}, "halle\xe4", PrefixProblem::NotText},
        PrefixCase{{"CutSequence"}, "halle\xc3", PrefixProblem::NotText},
        PrefixCase{{"OverlongSlash"}, "a\xc0\xaf" "b", PrefixProblem::NotText},
        PrefixCase{{"Surrogate"}, "a\xed\xa0\x80", PrefixProblem::NotText},
        PrefixCase{{"BeyondUnicode"}, "a\xf4\x90\x80\x80", PrefixProblem::NotText},
        PrefixCase{{"NonCharacterFFFE"}, "a\xef\xbf\xbe", PrefixProblem::NotText},
        PrefixCase{{"SeventyThousand"}, std::string(70000, 'a'), PrefixProblem::TooLong},
        PrefixCase{{"OneOverWithoutEscapes"}, std::string(65535 - kDiscoveryFrame + 1, 'a'), PrefixProblem::TooLong},
        // Short enough as it stands, too long once escaped for discovery.
        PrefixCase{{"OneSlashTooMany"}, kLongestSlashes + "/a", PrefixProblem::TooLong}),
    cases::byName);

struct DefaultPrefixCase : cases::Named
{
    const char *host;
    const char *prefix;
};

using MakesTheDefaultPrefix = cases::Test<DefaultPrefixCase>;

// The host's name is one level, whatever it holds: another "/" would move
// the module's topics, a "+" or "#" would make no topic at all.
TEST_P(MakesTheDefaultPrefix, Case)
{
    const DefaultPrefixCase &row = GetParam();
    EXPECT_EQ(mqtt::defaultPrefix(row.host, "80"), row.prefix);
    // The default has to pass the same check as a prefix given by hand; the line above has shown
    // that it equals row.prefix.
    EXPECT_TRUE(mqtt::isPrefix(row.prefix));
}

// Each byte that does not fit becomes one "_", so the two bytes of the umlaut give "h__us". Unlike
// the node id, this cannot be undone: "a/b" and "a+b" would both give "a_b". An empty name becomes
// "localhost", since an empty level would not name a machine.
INSTANTIATE_TEST_SUITE_P(
    Hosts, MakesTheDefaultPrefix,
    testing::Values(DefaultPrefixCase{{"PlainName"}, "plant-pc", "mirad/plant-pc/80"},
                    DefaultPrefixCase{{"DottedName"}, "pc7.plant.example", "mirad/pc7.plant.example/80"},
                    DefaultPrefixCase{{"Wildcards"}, "a+b#c", "mirad/a_b_c/80"},
                    DefaultPrefixCase{{"Slash"}, "a/b", "mirad/a_b/80"},
                    DefaultPrefixCase{{"ControlBytes"}, "a\nb\x7f\x01", "mirad/a_b__/80"},
                    DefaultPrefixCase{{"NonAscii"}, "h\xc3\xa4us", "mirad/h__us/80"},
                    DefaultPrefixCase{{"Empty"}, "", "mirad/localhost/80"}),
    cases::byName);

// Two machines' gateways on one broker: each module's default prefix names
// the machine it runs on.
TEST(MqttTopicsTest, TheDefaultPrefixNamesThisMachine)
{
    // Zeroed, and gethostname is given one byte less: a name cut to fit may come without a
    // terminator, and the last byte then still ends the string.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(mqtt::defaultPrefix("80"), mqtt::defaultPrefix(host, "80"));
    EXPECT_EQ(mqtt::defaultPrefix("hall"), "mirad/" + mqtt::hostLevel(host) + "/hall");
    // Holds as long as the machine running the test is not itself called "other-host".
    EXPECT_NE(mqtt::defaultPrefix("other-host", "80"), mqtt::defaultPrefix("80"));
}

TEST(MqttBrokerAddressTest, HostAndPortWithTheDefaultForTheTransport)
{
    const struct
    {
        const char *text;
        bool tls;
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

TEST(MqttBrokerAddressTest, NoPortGivenMeansTheTransportsOwn)
{
    // One object goes through three steps, each building on the last: nothing set, then a CA file,
    // which alone moves the default to the TLS port, then a port of its own, which wins although
    // the CA file is still set.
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
    // nextRetryDelay gets the delay just used and returns the next, so the caller holds the
    // progress. Eight delays reach past the cap: 16 doubled would be 32 and is held at 30, and the
    // two after it show that it stays there.
    for (auto delay = MqttClient::kFirstRetryDelay; delays.size() < 8; delay = MqttClient::nextRetryDelay(delay))
        delays.push_back(long(delay.count()));
    EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
}

TEST(MqttLinkStateTest, WordsSayWhyAndWhenTheNextTryIs)
{
    using Kind = MqttLinkState::Kind;
    using Reason = MqttLinkState::Reason;
    using std::chrono::seconds;
    // The number after the reason is read according to that reason: a CONNACK code for Refused, a
    // library error for Lost, and for NotReached MOSQ_ERR_ERRNO, which points to the errno value
    // after it. Code 5 therefore has to be worded by mosquitto_connack_string, as
    // mosquitto_strerror would give the text of a different error. Both library texts are fetched
    // by call, so a change of wording in the library does not break the rows.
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
