/*
 * Pins down the exact request text that the protocol command builders produce and the place of the
 * password inside it. The first half drives the free text functions through a table of literals,
 * then feeds awkward passwords through a list of builders to check that PasswordOffset finds the
 * password again from the finished text alone. The second half does the same for the Command
 * value, where BuildCommand reports offset and length itself, and then ties both halves together
 * by comparing their texts. It closes with the channel rules: which commands carry a channel or a
 * mask, and that a channel out of range throws instead of yielding a text.
 */
#include "Commands.h"
#include "NamedCases.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// One row of the text table. The leading string of each row initialises the cases::Named base, and
// cases::byName is handed to the instantiation to label the rows.
struct CommandCase : cases::Named
{
    // A callable rather than a finished string, so the command is built inside the running test.
    // An exception then fails that one row instead of escaping while the table is being made. It
    // also hides the builders' differing parameters behind one type.
    std::function<std::string()> build;
    std::string expected;
};

// Holds the characters that have a meaning in a request, plus an inner and a trailing blank, so
// that escaping or trimming would change the expected text.
const std::string kOddPassword = "a&b?c=d e ";

using CommandTextTest = cases::Test<CommandCase>;

TEST_P(CommandTextTest, BuildsExactText)
{
    EXPECT_EQ(GetParam().build(), GetParam().expected);
}

using namespace protocol;

// Counter numbers go into the path in decimal, without padding, while an output becomes one bit in
// four hex digits: output 11 is 1 << 11 = 0x800, hence Mask=0800. State repeats the mask for on
// and is 0000 for off, so Mask names the output in both directions. Channels 10 and 11 are here
// because they need two decimal digits.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTextTest,
    testing::Values(
        CommandCase{"ReadAllOutputs", [] { return ReadAllOutputsCommand(""); }, "GET /output?PW=&"},
        CommandCase{"ReadAllInputs", [] { return ReadAllInputsCommand(""); }, "GET /input?PW=&"},
        CommandCase{"ReadAllCounters", [] { return ReadAllCountersCommand(""); }, "GET /counter?PW=&"},
        CommandCase{"ClearAllCounters", [] { return ClearAllCountersCommand(""); }, "GET /counterclear?PW=&"},
        CommandCase{"ReadCounter0", [] { return ReadCounterCommand(0, ""); }, "GET /counter0?PW=&"},
        CommandCase{"ReadCounter3", [] { return ReadCounterCommand(3, ""); }, "GET /counter3?PW=&"},
        CommandCase{"ReadCounter10", [] { return ReadCounterCommand(10, ""); }, "GET /counter10?PW=&"},
        CommandCase{"ClearCounter3", [] { return ClearCounterCommand(3, ""); }, "GET /counterclear3?PW=&"},
        CommandCase{"ClearCounter11", [] { return ClearCounterCommand(11, ""); }, "GET /counterclear11?PW=&"},
        CommandCase{"SwitchOn0", [] { return SwitchOutputOnCommand(0, ""); },
                    "GET /outputaccess?PW=&Mask=0001&State=0001&"},
        CommandCase{"SwitchOn3", [] { return SwitchOutputOnCommand(3, ""); },
                    "GET /outputaccess?PW=&Mask=0008&State=0008&"},
        CommandCase{"SwitchOn11", [] { return SwitchOutputOnCommand(11, ""); },
                    "GET /outputaccess?PW=&Mask=0800&State=0800&"},
        CommandCase{"SwitchOff3", [] { return SwitchOutputOffCommand(3, ""); },
                    "GET /outputaccess?PW=&Mask=0008&State=0000&"},
        CommandCase{"SwitchOff11", [] { return SwitchOutputOffCommand(11, ""); },
                    "GET /outputaccess?PW=&Mask=0800&State=0000&"},
        CommandCase{"SwitchByStateOn", [] { return SwitchOutputCommand(10, true, "pw"); },
                    "GET /outputaccess?PW=pw&Mask=0400&State=0400&"},
        CommandCase{"SwitchByStateOff", [] { return SwitchOutputCommand(10, false, "pw"); },
                    "GET /outputaccess?PW=pw&Mask=0400&State=0000&"},
        // The password is inserted verbatim, separators and blanks included.
        CommandCase{"OddPasswordRead", [] { return ReadAllInputsCommand(kOddPassword); },
                    "GET /input?PW=a&b?c=d e &"},
        CommandCase{"OddPasswordCounter", [] { return ClearCounterCommand(10, kOddPassword); },
                    "GET /counterclear10?PW=a&b?c=d e &"},
        CommandCase{"OddPasswordSwitch", [] { return SwitchOutputOnCommand(5, kOddPassword); },
                    "GET /outputaccess?PW=a&b?c=d e &Mask=0020&State=0020&"}),
    cases::byName);

// Every command form, each with the password it is given.
const std::vector<std::pair<const char *, std::function<std::string(std::string_view)>>> kBuilders = {
    {"ReadAllOutputs", [](std::string_view pw) { return ReadAllOutputsCommand(pw); }},
    {"ReadAllInputs", [](std::string_view pw) { return ReadAllInputsCommand(pw); }},
    {"ReadAllCounters", [](std::string_view pw) { return ReadAllCountersCommand(pw); }},
    {"ClearAllCounters", [](std::string_view pw) { return ClearAllCountersCommand(pw); }},
    {"ReadCounter11", [](std::string_view pw) { return ReadCounterCommand(11, pw); }},
    {"ClearCounter4", [](std::string_view pw) { return ClearCounterCommand(4, pw); }},
    {"SwitchOn7", [](std::string_view pw) { return SwitchOutputOnCommand(7, pw); }},
    {"SwitchOff0", [](std::string_view pw) { return SwitchOutputOffCommand(0, pw); }},
};

TEST(PasswordOffsetTest, PointsAtThePasswordHoweverItIsMadeUp)
{
    // Several entries imitate the text around the password. With "?PW=" the output read becomes
    // "GET /output?PW=?PW=&": the first field gives offset 15, whereas a search from the end would
    // give 19. The last entry is assembled from a counted string because a plain literal starting
    // with a NUL would convert to an empty one.
    const std::string passwords[] = {"", "s3cret", "&", "a&b", "?PW=", "x?PW=y&", "PW=", "?", "&Mask=0001&",
                                     ".*+?^$[](){}|\\", std::string(1, '\0') + "\r\n"};
    for (const auto &[name, build] : kBuilders) {
        for (const std::string &password : passwords) {
            const std::string command = build(password);
            const std::size_t offset = PasswordOffset(command);
            // Must be an ASSERT: substr and erase below throw std::out_of_range when given npos.
            ASSERT_NE(offset, std::string::npos) << name;
            EXPECT_EQ(command.substr(offset, password.size()), password) << name << " with " << password;
            // Cutting exactly that many bytes leaves the command as built without a password.
            EXPECT_EQ(std::string(command).erase(offset, password.size()), build("")) << name << " with " << password;
        }
    }
}

TEST(PasswordOffsetTest, TextWithoutThePasswordFieldHasNone)
{
    EXPECT_EQ(PasswordOffset("GET /output&"), std::string::npos);
    EXPECT_EQ(PasswordOffset(""), std::string::npos);
    // The field alone is enough, with no request before it. The result is then the text's own
    // length, so an offset equal to size() is valid and means an empty rest.
    EXPECT_EQ(PasswordOffset("?PW="), 4u);
}

} // namespace

// ---- The command value --------------------------------------------------------

namespace {

using protocol::BuildCommand;
using protocol::Command;
using protocol::CommandText;
using protocol::Group;

// One row for the command value. Unlike CommandCase it keeps the password apart from the command,
// so the test can build the same command a second time without one.
struct BuiltCase : cases::Named
{
    Command command;
    std::string password;
    std::string text;           // as it goes to the module
    // Counts the bytes up to and including "?PW=": "GET /output" is 11, plus 4 gives 15. It
    // depends on the path alone, never on the password.
    std::size_t passwordOffset; // where the password starts in it
};

using CommandValueTest = cases::Test<BuiltCase>;

// Each command's text, byte for byte, and where the password stands in it, as
// the text was built: the password's bytes are exactly there, and cutting
// them leaves the text built with no password.
TEST_P(CommandValueTest, BuildsItsTextWithThePasswordWhereItSays)
{
    const BuiltCase &c = GetParam();
    const CommandText built = BuildCommand(c.command, c.password);
    EXPECT_EQ(built.text, c.text);
    EXPECT_EQ(built.passwordOffset, c.passwordOffset);
    // Length is in bytes, so a password containing a NUL has to count in full.
    EXPECT_EQ(built.passwordLength, c.password.size());
    EXPECT_EQ(built.text.substr(built.passwordOffset, built.passwordLength), c.password);
    EXPECT_EQ(std::string(built.text).erase(built.passwordOffset, built.passwordLength),
              BuildCommand(c.command, "").text);
}

// "?PW=" in the password: a search for the field would find the same place,
// but "?PW=" twice, "&" and nothing at all only the builder knows for sure.
const std::string kTricky = "?PW=x&?PW=";

// The control-byte row passes explicit lengths, 3 and 25, since its literals contain a NUL that
// would otherwise end them early. These rows register as Commands/CommandValueTest, which keeps
// them apart from the plain TESTs below that use the bare suite name.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandValueTest,
    testing::Values(
        BuiltCase{"ReadOutputs", Command::readAll(Group::Output), "pw", "GET /output?PW=pw&", 15},
        BuiltCase{"ReadInputs", Command::readAll(Group::Input), "pw", "GET /input?PW=pw&", 14},
        BuiltCase{"ReadCounters", Command::readAll(Group::Counter), "pw", "GET /counter?PW=pw&", 16},
        BuiltCase{"ClearCounters", Command::clearAllCounters(), "pw", "GET /counterclear?PW=pw&", 21},
        BuiltCase{"ReadCounter0", Command::readCounter(0), "pw", "GET /counter0?PW=pw&", 17},
        BuiltCase{"ReadCounter11", Command::readCounter(11), "pw", "GET /counter11?PW=pw&", 18},
        BuiltCase{"ClearCounter3", Command::clearCounter(3), "pw", "GET /counterclear3?PW=pw&", 22},
        BuiltCase{"ClearCounter10", Command::clearCounter(10), "pw", "GET /counterclear10?PW=pw&", 23},
        BuiltCase{"SwitchOn0", Command::switchOutput(0, true), "pw", "GET /outputaccess?PW=pw&Mask=0001&State=0001&",
                  21},
        BuiltCase{"SwitchOff11", Command::switchOutput(11, false), "pw",
                  "GET /outputaccess?PW=pw&Mask=0800&State=0000&", 21},
        BuiltCase{"NoPassword", Command::readCounter(7), "", "GET /counter7?PW=&", 17},
        BuiltCase{"FieldInThePassword", Command::switchOutput(5, true), kTricky,
                  "GET /outputaccess?PW=?PW=x&?PW=&Mask=0020&State=0020&", 21},
        BuiltCase{"ControlBytesInThePassword", Command::clearAllCounters(), std::string("\0\r\n", 3),
                  std::string("GET /counterclear?PW=\0\r\n&", 25), 21}),
    cases::byName);

// The texts of the free functions are the command value's, every one.
TEST(CommandValueTest, TheTextFunctionsBuildTheSameTexts)
{
    // Runs through each valid channel, 0 to kChannels - 1, so agreement is not limited to the
    // channels picked for the tables.
    for (int n = 0; n < kChannels; ++n) {
        EXPECT_EQ(ReadCounterCommand(n, kTricky), BuildCommand(Command::readCounter(n), kTricky).text);
        EXPECT_EQ(ClearCounterCommand(n, kTricky), BuildCommand(Command::clearCounter(n), kTricky).text);
        for (const bool on : {false, true})
            EXPECT_EQ(SwitchOutputCommand(n, on, kTricky), BuildCommand(Command::switchOutput(n, on), kTricky).text);
    }
    EXPECT_EQ(ReadAllOutputsCommand(kTricky), BuildCommand(Command::readAll(Group::Output), kTricky).text);
    EXPECT_EQ(ReadAllInputsCommand(kTricky), BuildCommand(Command::readAll(Group::Input), kTricky).text);
    EXPECT_EQ(ReadAllCountersCommand(kTricky), BuildCommand(Command::readAll(Group::Counter), kTricky).text);
    EXPECT_EQ(ClearAllCountersCommand(kTricky), BuildCommand(Command::clearAllCounters(), kTricky).text);
}

// A switch's mask is its output's bit; only the one-channel commands have a
// channel; no command is made for a channel the module has not.
TEST(CommandValueTest, ChannelAndMaskAreThoseOfTheCommand)
{
    for (int n = 0; n < kChannels; ++n) {
        // The mask is the same for on and off, because it selects the output and the state is sent
        // separately.
        EXPECT_EQ(Command::switchOutput(n, true).mask(), ChannelBit[std::size_t(n)]);
        EXPECT_EQ(Command::switchOutput(n, false).mask(), ChannelBit[std::size_t(n)]);
        // A counter command has a channel but switches nothing, so its mask is 0 even for channel
        // 0, whose output bit would be 1.
        EXPECT_EQ(Command::readCounter(n).mask(), 0u);
        EXPECT_TRUE(Command::clearCounter(n).hasChannel());
        EXPECT_EQ(Command::clearCounter(n).channel, n);
    }
    for (const Group group : kGroups)
        EXPECT_FALSE(Command::readAll(group).hasChannel());
    EXPECT_FALSE(Command::clearAllCounters().hasChannel());

    // One below the range, the first number past it, and one far outside.
    for (const int channel : {-1, kChannels, 1000}) {
        EXPECT_THROW(Command::readCounter(channel), std::out_of_range) << channel;
        EXPECT_THROW(Command::clearCounter(channel), std::out_of_range) << channel;
        EXPECT_THROW(Command::switchOutput(channel, true), std::out_of_range) << channel;
        // A value made by hand with such a channel builds no text either.
        EXPECT_THROW(BuildCommand(Command{Command::Action::SwitchOutput, channel, true}, "pw"), std::out_of_range);
        // A read puts its number straight into the path, so without the throw channel 1000 would
        // give a well-formed "/counter1000". Brace initialisation bypasses readCounter and its
        // range check, which is why BuildCommand has to refuse the channel itself.
        EXPECT_THROW(BuildCommand(Command{Command::Action::ReadCounter, channel, false}, "pw"), std::out_of_range);
    }
}

} // namespace
