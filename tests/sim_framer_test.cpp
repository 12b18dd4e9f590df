// How the simulated module cuts the console's byte stream into commands:
// split and joined commands, passwords holding separators, text that is not
// a command, and what the log shows of the password.

#include "ModuleResponder.h"
#include "NamedCases.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using sim::Exchange;
using sim::ModuleResponder;
using sim::Terminator;

// Feeds bytes straight into a ModuleResponder, without a socket, and checks the exchanges that
// receive returns. An exchange is either answered and holds a reply, or refused and holds a
// rejection; its command is the text as it may be shown. The responder keeps an unfinished command
// between calls, so the order of the reads matters until startLink clears it. Tests get their
// responder from responderWithPassword, whose known outputs and counter make an unwanted switch
// visible in a later reply. This helper joins the replies in order, and a refused exchange adds
// nothing to them.
std::string repliesOf(const std::vector<Exchange> &exchanges)
{
    std::string replies;
    for (const auto &exchange : exchanges)
        replies += exchange.reply;
    return replies;
}

// One bad text may be refused in several parts, so callers often ask for at least one rejection
// instead of an exact count.
int rejectionsIn(const std::vector<Exchange> &exchanges)
{
    int count = 0;
    for (const auto &exchange : exchanges)
        count += exchange.answered() ? 0 : 1;
    return count;
}

// A responder whose outputs read 00A5, so a reply tells whether a switch slipped through.
ModuleResponder responderWithPassword(const std::string &password)
{
    ModuleResponder responder(password, Terminator::Cr);
    // Bits 0, 2, 5 and 7 are on. Switching bit 0 off therefore gives 00A4, and switching bit 11 on
    // gives 08A5.
    responder.state().setOutputs(0x0A5);
    // A value other than zero lets a reply show both that the right counter was read and that a
    // clear took effect.
    responder.state().setCounter(3, 1234);
    return responder;
}

// The command must be exactly one, complete only with its last byte, even when it is refused: the
// tests expect no outcome before that.
struct SplitCase : cases::Named
{
    std::string password;
    std::string command;
    std::string reply; // empty: refused
};

using SplitCommandTest = cases::Test<SplitCase>;

TEST_P(SplitCommandTest, CutAtEveryByteGivesOneOutcomeOnlyOnceComplete)
{
    const auto &param = GetParam();
    // Both parts always hold at least one byte: the 18 bytes of "GET /output?PW=pw&" are cut after
    // bytes 1 to 17.
    for (std::size_t cut = 1; cut < param.command.size(); ++cut) {
        SCOPED_TRACE("cut after byte " + std::to_string(cut));
        // A new responder for each cut, so neither leftover bytes nor switched outputs reach the
        // next round.
        auto responder = responderWithPassword(param.password);
        // Neither a reply nor a rejection may come yet, not even when the first part already ends
        // in an "&" that belongs to the password.
        EXPECT_TRUE(responder.receive(param.command.substr(0, cut)).empty());
        const auto exchanges = responder.receive(param.command.substr(cut));
        ASSERT_EQ(exchanges.size(), 1u);
        EXPECT_EQ(exchanges.front().reply, param.reply);
        EXPECT_EQ(exchanges.front().answered(), !param.reply.empty());
    }
}

TEST_P(SplitCommandTest, ByteByByteGivesTheSameOutcome)
{
    const auto &param = GetParam();
    auto responder = responderWithPassword(param.password);
    std::vector<Exchange> exchanges;
    for (const char byte : param.command) {
        for (auto &exchange : responder.receive(std::string(1, byte)))
            exchanges.push_back(std::move(exchange));
    }
    // Only the total is checked here; that nothing comes too early is covered by the cuts in the
    // test above.
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges.front().reply, param.reply);
}

// With the password "&", the first "&" after "PW=" is the password and the second ends the field.
// "PasswordLooksLikeFields" is a plain read whose password resembles switch fields; ending it at
// the first "&" would compare an empty password. A refused switch still takes its Mask and State
// with it, so it leaves one exchange and no scraps.
INSTANTIATE_TEST_SUITE_P(
    Commands, SplitCommandTest,
    testing::Values(
        SplitCase{"ReadOutputs", "pw", "GET /output?PW=pw&", "output;00A5\r"},
        SplitCase{"ReadCounter", "pw", "GET /counter3?PW=pw&", "counter3;1234\r"},
        SplitCase{"Switch", "pw", "GET /outputaccess?PW=pw&Mask=0800&State=0800&", "output;08A5\r"},
        // The "&" inside the password must not end the command early.
        SplitCase{"PasswordWithSeparators", "a&b?c=d e ", "GET /outputaccess?PW=a&b?c=d e &Mask=0001&State=0000&",
                  "output;00A4\r"},
        SplitCase{"PasswordIsAmpersand", "&", "GET /counter3?PW=&&", "counter3;1234\r"},
        SplitCase{"PasswordLooksLikeFields", "&Mask=0001&State=0001", "GET /output?PW=&Mask=0001&State=0001&",
                  "output;00A5\r"},
        SplitCase{"EmptyPassword", "", "GET /input?PW=&", "input;0000\r"},
        SplitCase{"WrongPassword", "secret", "GET /output?PW=guess&", ""},
        SplitCase{"WrongPasswordSwitch", "secret", "GET /outputaccess?PW=guess&Mask=0FFF&State=0FFF&", ""}),
    cases::byName);

TEST(JoinedCommandsTest, AllAnsweredInOrderWhetherOneReadOrByteByByte)
{
    const std::string stream = "GET /output?PW=pw&GET /outputaccess?PW=pw&Mask=0001&State=0000&"
                               "GET /counterclear3?PW=pw&GET /counter3?PW=pw&GET /input?PW=pw&";
    // Each reply depends on the commands before it: the switch clears bit 0 of 00A5, and the clear
    // answers with the new count, which the next read confirms.
    const std::string expected = "output;00A5\routput;00A4\rcounter3;0\rcounter3;0\rinput;0000\r";

    auto whole = responderWithPassword("pw");
    EXPECT_EQ(repliesOf(whole.receive(stream)), expected);

    auto trickle = responderWithPassword("pw");
    std::string replies;
    for (const char byte : stream)
        replies += repliesOf(trickle.receive(std::string(1, byte)));
    EXPECT_EQ(replies, expected);
}

// The responder expects the configured password, while the switch carries the sent one. The
// rejection names only the first refusal, as what is left of the command may be refused for
// another reason.
struct PasswordCase : cases::Named
{
    std::string configured;
    std::string sent;
    std::string firstRejection = "wrong password";
};

using WrongPasswordTest = cases::Test<PasswordCase>;

TEST_P(WrongPasswordTest, NoReplyAndNoEffectButTheNextCommandIsAnswered)
{
    const auto &param = GetParam();
    auto responder = responderWithPassword(param.configured);
    // Mask 0FFF with State 0000 would turn all outputs off, so a switch that slipped through would
    // make the following read answer 0000 instead of 00A5.
    const auto exchanges = responder.receive("GET /outputaccess?PW=" + param.sent + "&Mask=0FFF&State=0000&" +
                                             "GET /output?PW=" + param.configured + "&");
    EXPECT_EQ(repliesOf(exchanges), "output;00A5\r");
    ASSERT_GE(rejectionsIn(exchanges), 1);
    EXPECT_EQ(exchanges.front().rejection, param.firstRejection);
}

// The comparison is exact: case, a trailing blank and length all count, and a module with an empty
// password still refuses one that is sent.
INSTANTIATE_TEST_SUITE_P(
    Passwords, WrongPasswordTest,
    testing::Values(PasswordCase{"OtherCase", "pw", "PW"}, PasswordCase{"Missing", "pw", ""},
                    PasswordCase{"NoneExpected", "", "pw"}, PasswordCase{"TrailingBlank", "pw", "pw "},
                    PasswordCase{"LongerByOne", "pw", "pwx"}, PasswordCase{"ShorterPrefix", "pw", "p"},
                    // Read as password "a" followed by "c&" where "Mask=" belongs.
                    PasswordCase{"DiffersAfterAmpersand", "a&b", "a&c", "malformed command"},
                    PasswordCase{"OnlyTheTail", "a&b", "b"}),
    cases::byName);

struct MalformedCase : cases::Named
{
    std::string text;
};

using MalformedCommandTest = cases::Test<MalformedCase>;

// Each bad text is followed by a good read; only that read is answered, and
// nothing of the bad text switches an output (the reply would show it).
TEST_P(MalformedCommandTest, RefusedInTheSameRead)
{
    auto responder = responderWithPassword("pw");
    // Some texts, such as "hello", have no "&" of their own, so the responder must find where the
    // good command starts right behind them.
    const auto exchanges = responder.receive(GetParam().text + "GET /output?PW=pw&");
    EXPECT_EQ(repliesOf(exchanges), "output;00A5\r");
    EXPECT_GE(rejectionsIn(exchanges), 1);
    EXPECT_TRUE(exchanges.back().answered());
}

TEST_P(MalformedCommandTest, RefusedInAReadOfItsOwn)
{
    auto responder = responderWithPassword("pw");
    // The bad text may be refused at once or only when the next command shows where it ends. Both
    // reads are gathered, so either is accepted.
    auto exchanges = responder.receive(GetParam().text);
    for (auto &exchange : responder.receive("GET /output?PW=pw&"))
        exchanges.push_back(std::move(exchange));
    EXPECT_EQ(repliesOf(exchanges), "output;00A5\r");
    EXPECT_GE(rejectionsIn(exchanges), 1);
    EXPECT_TRUE(exchanges.back().answered());
}

// In "SwitchWithoutState" the good read stands where "State=" belongs; it must survive the refusal
// and be answered. Counters end at 11 and take no leading zero, and a mask needs exactly four hex
// digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedCommandTest,
    testing::Values(MalformedCase{"UnknownPath", "GET /bogus?PW=pw&"},
                    MalformedCase{"UpperCasePath", "GET /Output?PW=pw&"},
                    MalformedCase{"CounterTwelve", "GET /counter12?PW=pw&"},
                    MalformedCase{"LeadingZero", "GET /counter03?PW=pw&"},
                    MalformedCase{"ClearCounterTwelve", "GET /counterclear12?PW=pw&"},
                    MalformedCase{"NoPasswordField", "GET /output&"},
                    MalformedCase{"LowerCaseField", "GET /output?pw=pw&"},
                    MalformedCase{"NoSlash", "GET output?PW=pw&"},
                    MalformedCase{"OtherMethod", "POST /output?PW=pw&"},
                    MalformedCase{"SwitchWithoutState", "GET /outputaccess?PW=pw&Mask=0FFF&"},
                    MalformedCase{"SwitchMaskThreeDigits", "GET /outputaccess?PW=pw&Mask=FFF&State=0000&"},
                    MalformedCase{"SwitchMaskNotHex", "GET /outputaccess?PW=pw&Mask=0G01&State=0000&"},
                    MalformedCase{"SwitchFieldsSwapped", "GET /outputaccess?PW=pw&State=0000&Mask=0FFF&"},
                    MalformedCase{"SwitchWithoutFields", "GET /outputaccess?PW=pw&"},
                    MalformedCase{"LineEnd", "\r\n"},
                    MalformedCase{"Noise", "hello"},
                    MalformedCase{"NoiseWithAmpersand", "x=1&y=2&"}),
    cases::byName);

TEST(ReceiveBufferTest, UnendingTextIsDroppedPastTheLimitAndTheLinkGoesOn)
{
    auto responder = responderWithPassword("pw");
    // The 15 bytes before the run of "x" push the text past the limit with no "&" to end it. It
    // must give one rejection and leave nothing behind that would spoil the next command.
    const auto exchanges = responder.receive("GET /output?PW=" + std::string(ModuleResponder::kReceiveLimit, 'x'));
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_FALSE(exchanges.front().answered());
    EXPECT_EQ(repliesOf(responder.receive("GET /output?PW=pw&")), "output;00A5\r");
}

// The limit is for text that does not end, not for the size of a read. These commands take 20 or
// 21 bytes each, about 200,000 together, and none may be dropped.
TEST(ReceiveBufferTest, ManyCommandsInOneHugeReadAreNoOverflow)
{
    constexpr int kCommands = 10'000; // well over the limit in bytes
    std::string stream;
    for (int n = 0; n < kCommands; ++n)
        stream += "GET /counter" + std::to_string(n % 12) + "?PW=pw&";
    // Keeps the test meaningful if the limit is ever raised.
    ASSERT_GT(stream.size(), 2 * ModuleResponder::kReceiveLimit);

    auto responder = responderWithPassword("pw");
    const auto exchanges = responder.receive(stream);
    ASSERT_EQ(exchanges.size(), static_cast<std::size_t>(kCommands));
    EXPECT_EQ(rejectionsIn(exchanges), 0);
    EXPECT_EQ(exchanges[3].reply, "counter3;1234\r");
    EXPECT_EQ(exchanges[kCommands - 1].reply, "counter3;1234\r"); // 9999 % 12 == 3
}

TEST(StartLinkTest, HalfACommandFromTheLastLinkIsForgotten)
{
    auto responder = responderWithPassword("pw");
    EXPECT_TRUE(responder.receive("GET /output?PW=").empty());
    // Without this, the "pw&" of the next read would complete the old command and the outputs
    // would be answered too. On a new link it is noise and gives the single rejection.
    responder.startLink();
    const auto exchanges = responder.receive("pw&GET /input?PW=pw&");
    EXPECT_EQ(repliesOf(exchanges), "input;0000\r");
    EXPECT_EQ(rejectionsIn(exchanges), 1);
}

TEST(ShownCommandTest, PasswordFieldIsShownAsStars)
{
    auto responder = responderWithPassword("a&b");
    const auto exchanges = responder.receive("GET /output?PW=a&b&GET /outputaccess?PW=a&b&Mask=0001&State=0001&"
                                             "GET /input?PW=nope&");
    // The stars replace the whole field, including the "&" inside the password, and a wrong
    // password is hidden just like the right one. The other fields stay readable.
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0].command, "GET /output?PW=***&");
    EXPECT_EQ(exchanges[1].command, "GET /outputaccess?PW=***&Mask=0001&State=0001&");
    EXPECT_EQ(exchanges[2].command, "GET /input?PW=***&");
}

TEST(ShownCommandTest, PasswordNeverShownWhateverArrives)
{
    const std::string password = "S3cr&t ?=x";
    auto responder = responderWithPassword(password);
    // All reads go to one responder, in this order. The one that ends in the bare password is
    // completed by the "&" that opens the next, and the last two run past the receive limit with
    // the password at their tail.
    const std::vector<std::string> reads = {
        "GET /output?PW=" + password + "&",
        "GET /outputaccess?PW=" + password + "&Mask=0001&State=0001&",
        "GET /outputaccess?PW=" + password + "&Mask=00&State=0001&",
        "GET /bogus?PW=" + password + "&",
        "GET /" + password + "?PW=" + password + "&",
        "noise " + password + " noise&",
        "GET /input?PW=wrong&",
        "GET /input?PW=" + password,
        "&GET /output?PW=" + std::string(ModuleResponder::kReceiveLimit, 'y') + password,
        std::string(ModuleResponder::kReceiveLimit, 'z') + password,
    };
    int shown = 0;
    for (const auto &read : reads) {
        for (const auto &exchange : responder.receive(read)) {
            ++shown;
            EXPECT_EQ(exchange.command.find(password), std::string::npos) << exchange.command;
            // "S3cr" is the part before the password's own "&", so a command masked only from that
            // "&" on is caught as well.
            EXPECT_EQ(exchange.command.find("S3cr"), std::string::npos) << exchange.command;
        }
    }
    // Without a minimum, the test would pass if the responder returned no exchanges at all.
    EXPECT_GE(shown, static_cast<int>(reads.size()));
}

} // namespace
