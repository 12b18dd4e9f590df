// What the simulated module sends back: every command's reply bytes, the
// switch arithmetic, the terminator, and that the console's own command texts
// and reply decoding fit the module.

#include "Commands.h"
#include "ModuleResponder.h"
#include "NamedCases.h"
#include "RecordingSink.h"
#include "ReplyDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using sim::ModuleResponder;
using sim::Terminator;

// A refused command has an empty reply and adds nothing here, so a missing answer shows only as a
// shorter string.
std::string repliesOf(ModuleResponder &responder, const std::string &read)
{
    std::string replies;
    for (const auto &exchange : responder.receive(read))
        replies += exchange.reply;
    return replies;
}

// Four upper-case digits and the closing zero fill the buffer, as 0x50 gives "0050". A value above
// 0xFFFF would be cut to its first four digits, so callers must stay within 16 bits.
std::string hex4(unsigned value)
{
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", value);
    return digits;
}

// read is handed to one receive() call and may hold several commands; replies is their answers
// joined in order, terminators included.
struct ConversationCase : cases::Named
{
    std::string read;
    std::string replies;
};

using ConversationTest = cases::Test<ConversationCase>;

// Outputs 0A5, inputs 801, counters 0 7 0 1234 0 0 0 0 0 0 10 4294967295.
TEST_P(ConversationTest, RepliesWithExactBytes)
{
    ModuleResponder responder("pw", Terminator::Cr);
    auto &state = responder.state();
    state.setOutputs(0x0A5);
    state.setInputs(0x801);
    // setInputs(0x801) raised inputs 0 and 11 and so counted one on each. The counters must be set
    // after it, or counter 0 would read 1 and counter 11 would wrap from its maximum to 0.
    state.setCounter(0, 0);
    state.setCounter(1, 7);
    state.setCounter(3, 1234);
    state.setCounter(10, 10);
    state.setCounter(11, 4294967295u);
    EXPECT_EQ(repliesOf(responder, GetParam().read), GetParam().replies);
}

// Outputs are 0x0A5 at the start of each case: switching on 0x800 gives 0x8A5, switching off 0x004
// gives 0x0A1, and 0xA00 in lower-case digits gives 0xAA5. A clear is answered with the values
// after clearing. Where a second command follows, its reply shows whether the change was stored
// and left the rest alone.
INSTANTIATE_TEST_SUITE_P(
    Commands, ConversationTest,
    testing::Values(
        ConversationCase{"ReadOutputs", "GET /output?PW=pw&", "output;00A5\r"},
        ConversationCase{"ReadInputs", "GET /input?PW=pw&", "input;0801\r"},
        ConversationCase{"ReadCounters", "GET /counter?PW=pw&", "counter;0;7;0;1234;0;0;0;0;0;0;10;4294967295\r"},
        ConversationCase{"ReadCounter0", "GET /counter0?PW=pw&", "counter0;0\r"},
        ConversationCase{"ReadCounter3", "GET /counter3?PW=pw&", "counter3;1234\r"},
        ConversationCase{"ReadCounter10", "GET /counter10?PW=pw&", "counter10;10\r"},
        ConversationCase{"ReadCounter11", "GET /counter11?PW=pw&", "counter11;4294967295\r"},
        ConversationCase{"ClearCounters", "GET /counterclear?PW=pw&GET /counter3?PW=pw&",
                         "counter;0;0;0;0;0;0;0;0;0;0;0;0\rcounter3;0\r"},
        ConversationCase{"ClearOneCounter", "GET /counterclear3?PW=pw&GET /counter?PW=pw&",
                         "counter3;0\rcounter;0;7;0;0;0;0;0;0;0;0;10;4294967295\r"},
        ConversationCase{"ClearCounter11", "GET /counterclear11?PW=pw&GET /counter10?PW=pw&",
                         "counter11;0\rcounter10;10\r"},
        ConversationCase{"SwitchOn", "GET /outputaccess?PW=pw&Mask=0800&State=0800&GET /output?PW=pw&",
                         "output;08A5\routput;08A5\r"},
        ConversationCase{"SwitchOff", "GET /outputaccess?PW=pw&Mask=0004&State=0000&", "output;00A1\r"},
        ConversationCase{"SwitchLeavesInputsAlone", "GET /outputaccess?PW=pw&Mask=0FFF&State=0000&GET /input?PW=pw&",
                         "output;0000\rinput;0801\r"},
        ConversationCase{"LowerCaseHex", "GET /outputaccess?PW=pw&Mask=0a00&State=0a00&", "output;0AA5\r"}),
    cases::byName);

// The expected rule is after = (before & ~mask) | (state & mask), kept to bits 0 to 11. For 0x0A5,
// 0x0F0 and 0x050 that is 0x005 | 0x050 = 0x055.
struct SwitchCase : cases::Named
{
    unsigned before;
    unsigned mask;
    unsigned state;
    unsigned after;
};

using SwitchArithmeticTest = cases::Test<SwitchCase>;

TEST_P(SwitchArithmeticTest, MaskedBitsTakeTheStateOthersStay)
{
    const auto &param = GetParam();
    ModuleResponder responder("", Terminator::Cr);
    responder.state().setOutputs(static_cast<std::uint16_t>(param.before));
    const std::string command = "GET /outputaccess?PW=&Mask=" + hex4(param.mask) + "&State=" + hex4(param.state) + "&";
    // The reply and the stored outputs are checked separately, since either could be wrong alone.
    EXPECT_EQ(repliesOf(responder, command), "output;" + hex4(param.after) + "\r");
    EXPECT_EQ(responder.state().outputs(), param.after);
}

// In NoneAboveEleven all of 0xF001 is masked and set, but bits 12 to 15 are dropped and 0x001
// remains. In StateOutsideTheMaskIgnored 0xFF0 & 0x00F is 0, so nothing turns on.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchArithmeticTest,
    testing::Values(SwitchCase{"OneOn", 0x000, 0x001, 0x001, 0x001}, SwitchCase{"OneOff", 0xFFF, 0x001, 0x000, 0xFFE},
                    SwitchCase{"FourTakeTheirState", 0x0A5, 0x0F0, 0x050, 0x055},
                    SwitchCase{"NoMaskNoChange", 0x123, 0x000, 0xFFF, 0x123},
                    SwitchCase{"StateOutsideTheMaskIgnored", 0x000, 0x00F, 0xFF0, 0x000},
                    SwitchCase{"AllTakeTheirState", 0xF0F, 0xFFF, 0x0F0, 0x0F0},
                    SwitchCase{"AlreadyOn", 0x800, 0x800, 0x800, 0x800},
                    // There are no outputs above 11.
                    SwitchCase{"NoneAboveEleven", 0x000, 0xF001, 0xF001, 0x001}),
    cases::byName);

TEST(TerminatorTest, EveryReplyEndsInExactlyTheChosenByte)
{
    // The s suffix keeps the zero byte as a string of length one; a plain "\0" literal would
    // convert to an empty string and the test would expect no terminator.
    const std::vector<std::pair<Terminator, std::string>> cases = {
        {Terminator::Cr, "\r"}, {Terminator::Lf, "\n"}, {Terminator::Nul, "\0"s}};
    for (const auto &[terminator, byte] : cases) {
        ModuleResponder responder("pw", terminator);
        EXPECT_EQ(repliesOf(responder, "GET /output?PW=pw&GET /counter?PW=pw&GET /counter5?PW=pw&"),
                  "output;0000" + byte + "counter;0;0;0;0;0;0;0;0;0;0;0;0" + byte + "counter5;0" + byte);
    }
}

TEST(TerminatorTest, NamesOnTheCommandLine)
{
    EXPECT_EQ(sim::terminatorFromName("cr"), Terminator::Cr);
    EXPECT_EQ(sim::terminatorFromName("lf"), Terminator::Lf);
    EXPECT_EQ(sim::terminatorFromName("nul"), Terminator::Nul);
    // Names match exactly: upper case, near names and the escape as typed, backslash and r, must
    // all give a result that tests false.
    for (const char *bad : {"", "CR", "crlf", "null", "\\r"})
        EXPECT_FALSE(sim::terminatorFromName(bad)) << bad;
}

// A module whose application hangs keeps cutting commands from the stream but
// carries none out: no reply, and no switch or clear takes effect.
TEST(HungApplicationTest, CommandsAreCutButNeitherCarriedOutNorAnswered)
{
    ModuleResponder responder("pw", Terminator::Cr);
    responder.state().setOutputs(0x0A5);
    responder.state().setCounter(3, 1234);
    responder.setAnswering(false);
    EXPECT_FALSE(responder.answering());

    // Five whole commands and the start of a sixth. The tail "GET /out" gives no exchange yet.
    const auto exchanges = responder.receive("GET /outputaccess?PW=pw&Mask=0FFF&State=0000&GET /counterclear3?PW=pw&"
                                             "GET /counterclear?PW=pw&GET /output?PW=pw&GET /output?PW=no&GET /out");
    // Passwords are masked in the command text, the wrong one too. The last entry shows that a
    // wrong password is still reported as such while the module hangs, so its reason differs.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"GET /outputaccess?PW=***&Mask=0FFF&State=0000&", "not answering"},
        {"GET /counterclear3?PW=***&", "not answering"},
        {"GET /counterclear?PW=***&", "not answering"},
        {"GET /output?PW=***&", "not answering"},
        {"GET /output?PW=***&", "wrong password"},
    };
    ASSERT_EQ(exchanges.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(exchanges[i].command, expected[i].first) << i;
        EXPECT_EQ(exchanges[i].rejection, expected[i].second) << i;
        EXPECT_TRUE(exchanges[i].reply.empty()) << i;
    }
    EXPECT_EQ(responder.state().outputs(), 0x0A5);
    EXPECT_EQ(responder.state().counter(3), 1234u);

    // The half command that waited is completed and answered once the
    // application runs again: the framing never lost its place.
    responder.setAnswering(true);
    EXPECT_EQ(repliesOf(responder, "put?PW=pw&GET /counter3?PW=pw&"), "output;00A5\rcounter3;1234\r");
}

// The hook before each answer sees the commands carried out, in order, and
// what it sets shows in that command's own reply; rejected commands and
// commands of a hung application never reach it.
TEST(BeforeAnswerTest, SetsTheStateEachReplyShows)
{
    ModuleResponder responder("pw", Terminator::Cr);
    std::vector<sim::Command> seen;
    std::uint32_t next = 100;
    // Each call stores the next number before the reply is built. Only commands carried out use
    // one up, so counter5 gets 102: the wrong password and channel 12 in between took none.
    responder.setBeforeAnswer([&](const sim::Command &command) {
        seen.push_back(command);
        responder.state().setCounter(command.channel, next++);
    });

    EXPECT_EQ(repliesOf(responder, "GET /counter3?PW=pw&GET /counter3?PW=pw&GET /counter3?PW=no&GET /counter12?PW=pw&"
                                   "GET /counter5?PW=pw&"),
              "counter3;100\rcounter3;101\rcounter5;102\r");
    const std::vector<sim::Command> expected = {
        {sim::CommandKind::ReadCounter, 3},
        {sim::CommandKind::ReadCounter, 3},
        {sim::CommandKind::ReadCounter, 5},
    };
    EXPECT_EQ(seen, expected);

    responder.setAnswering(false);
    EXPECT_EQ(repliesOf(responder, "GET /counter3?PW=pw&"), "");
    // The command is refused without a call to the hook, so the list stays at three.
    EXPECT_EQ(seen.size(), expected.size());
}

// The console builds its commands with the protocol library and decodes the
// replies with it; both must fit the module, passwords with separators too.
class ConsoleFitTest : public testing::TestWithParam<std::string>
{
};

TEST_P(ConsoleFitTest, EveryConsoleCommandIsAnsweredAndDecodesToTheModuleState)
{
    const std::string &password = GetParam();
    ModuleResponder responder(password, Terminator::Cr);
    responder.state().setInputs(0x00C);
    // Set after the inputs, because raising inputs 2 and 3 also counted on their channels.
    // Distinct values from 100 to 111 expose a mixed-up channel.
    for (int channel = 0; channel < protocol::kChannels; ++channel)
        responder.state().setCounter(channel, static_cast<std::uint32_t>(100 + channel));

    std::vector<std::string> commands = {
        protocol::ReadAllOutputsCommand(password), protocol::ReadAllInputsCommand(password),
        protocol::ReadAllCountersCommand(password)};
    for (int channel = 0; channel < protocol::kChannels; ++channel) {
        commands.push_back(protocol::SwitchOutputCommand(channel, channel % 3 == 0, password));
        commands.push_back(protocol::ReadCounterCommand(channel, password));
    }
    // The first output read is answered before the switches; this one reports the final state.
    commands.push_back(protocol::ReadAllOutputsCommand(password));

    // Joined into one read, so a password that holds '&' must not move the point where one command
    // ends and the next begins. A wrong cut would change the number of exchanges or get one
    // rejected: 3 + 2 * 12 + 1 = 28 are expected.
    std::string stream;
    for (const auto &command : commands)
        stream += command;
    const auto exchanges = responder.receive(stream);
    ASSERT_EQ(exchanges.size(), commands.size());
    for (const auto &exchange : exchanges)
        EXPECT_TRUE(exchange.answered()) << exchange.command << ": " << exchange.rejection;
    EXPECT_EQ(responder.state().outputs(), 0x249); // channels 0, 3, 6 and 9

    RecordingSink sink;
    for (const auto &exchange : exchanges)
        protocol::Decode(exchange.reply, sink);
    EXPECT_EQ(RecordingSink::mask(sink.outputs), 0x249u);
    EXPECT_EQ(RecordingSink::mask(sink.inputs), 0x00Cu);
    for (int channel = 0; channel < protocol::kChannels; ++channel)
        EXPECT_EQ(sink.counters[channel], std::to_string(100 + channel)) << "channel " << channel;

    // A clear goes through as well.
    EXPECT_EQ(repliesOf(responder, protocol::ClearCounterCommand(11, password)), "counter11;0\r");
    // The clears come last because they would wipe the counters compared above.
    EXPECT_EQ(repliesOf(responder, protocol::ClearAllCountersCommand(password)), "counter;0;0;0;0;0;0;0;0;0;0;0;0\r");
}

// Some passwords hold separators or whole parameter text, such as "x&Mask=0FFF&State=0FFF", which
// must be taken as password and not as a mask and state.
INSTANTIATE_TEST_SUITE_P(Passwords, ConsoleFitTest,
                         testing::Values("", "1234", "a&b?c=d e ", "&", "&&", " ", "?PW=", "x&Mask=0FFF&State=0FFF"));

} // namespace
