#include "Commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using protocol::OutputMask;

struct CommandCase
{
    const char *name;
    std::function<std::string()> build;
    std::string expected;
};

void PrintTo(const CommandCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string kOddPassword = "a&b?c=d e ";

class CommandTextTest : public testing::TestWithParam<CommandCase>
{
};

TEST_P(CommandTextTest, BuildsExactText)
{
    EXPECT_EQ(GetParam().build(), GetParam().expected);
}

using namespace protocol;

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
    [](const testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

TEST(OutputMaskTest, EntryNIsBitNInFourHexDigits)
{
    for (int n = 0; n < kChannels; ++n) {
        char expected[5];
        std::snprintf(expected, sizeof expected, "%04X", 1u << n);
        EXPECT_EQ(OutputMask[n], expected) << "channel " << n;
    }
}

} // namespace
