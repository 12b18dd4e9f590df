/*
 * Checks command text byte for byte, and checks that PasswordOffset finds where the password
 * starts inside such text. A table first pairs builder calls with the exact string each must
 * return. A list of builders is then crossed with a list of awkward passwords: the password is cut
 * out at the offset found, and the rest must equal the command built with an empty password. A
 * last test pins the result for text without the field.
 */
#include "Commands.h"
#include "NamedCases.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// An aggregate with a base class: the first initialiser of a row goes to the Named part, the
// others to build and expected in that order, so the member order is part of the table's format.
struct CommandCase : cases::Named
{
    // A callable rather than a finished string, so the command is built inside the running test
    // and a builder that throws fails its own case.
    std::function<std::string()> build;
    std::string expected;
};

// Contains the characters that separate fields in a command and ends in a blank, so escaping,
// splitting or trimming would each change the expected text.
const std::string kOddPassword = "a&b?c=d e ";

using CommandTextTest = cases::Test<CommandCase>;

TEST_P(CommandTextTest, BuildsExactText)
{
    EXPECT_EQ(GetParam().build(), GetParam().expected);
}

using namespace protocol;

// Counter numbers appear in decimal without padding. For outputs, Mask is 1 shifted left by the
// index, as four hex digits: index 3 gives 0008, index 5 gives 0020, index 11 gives 0800. State
// repeats the mask to switch on and is 0000 to switch off.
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

// The first "?PW=" has to win. With the password "x?PW=y&" the read command is "GET
// /output?PW=x?PW=y&&", where the password starts at 15; searching from the end would give 20,
// inside the password.
TEST(PasswordOffsetTest, PointsAtThePasswordHoweverItIsMadeUp)
{
    // The last entry is assembled from std::string(1, '\0') because a plain literal would end at
    // the NUL.
    const std::string passwords[] = {"", "s3cret", "&", "a&b", "?PW=", "x?PW=y&", "PW=", "?", "&Mask=0001&",
                                     ".*+?^$[](){}|\\", std::string(1, '\0') + "\r\n"};
    for (const auto &[name, build] : kBuilders) {
        for (const std::string &password : passwords) {
            const std::string command = build(password);
            const std::size_t offset = PasswordOffset(command);
            // Fatal on purpose: substr and erase below throw when given npos as the position.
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
    // The offset equals the length of the text here, so a field with nothing after it still counts
    // as found.
    EXPECT_EQ(PasswordOffset("?PW="), 4u);
}

} // namespace
