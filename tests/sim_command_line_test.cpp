// The simulated module's command line: what it accepts, and that anything
// else is refused (the program exits with 2 on a refusal).

#include "SimulatorCommandLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using Action = SimulatorCommandLine::Action;

// Checks parseSimulatorCommandLine by giving it option lists and reading the action, options and
// text it returns. The helper puts a program name in front, since the parser expects a full
// argument list, and each test then writes only its options. Where input should be accepted, a
// test stops on an action other than Run before it reads the options, and prints the parser's text
// as the cause. Refusals are checked as Action::Fail with a text; no process is started, so no
// exit code is seen here.
SimulatorCommandLine parse(const QStringList &options)
{
    return parseSimulatorCommandLine(QStringList{QStringLiteral("mirad-module-sim")} + options);
}

TEST(SimulatorCommandLineTest, DefaultsWithoutOptions)
{
    const auto result = parse({});
    ASSERT_EQ(result.action, Action::Run) << result.text.toStdString();
    EXPECT_EQ(result.options.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(result.options.port, 80);
    EXPECT_TRUE(result.options.password.isEmpty());
    EXPECT_EQ(result.options.terminator, sim::Terminator::Cr);
    EXPECT_FALSE(result.options.inputsDemo);
    EXPECT_FALSE(result.options.quiet);
    // Zero here can only mean that the option was absent: "--split 0" is refused as a typed value,
    // and so is "--receive-buffer 0".
    EXPECT_EQ(result.options.splitBytes, 0);
    EXPECT_EQ(result.options.splitGap, std::chrono::milliseconds(0));
    EXPECT_EQ(result.options.receiveBufferSize, 0);
    EXPECT_EQ(result.options.replyDelay, std::chrono::milliseconds(0));
}

TEST(SimulatorCommandLineTest, EveryOptionTakesEffect)
{
    // Each value differs from its default, so an option that was read but not stored would show.
    // The password holds a blank and the separators of the module's commands, and must come
    // through unchanged.
    const auto result = parse({"--host", "console.local", "--port", "65535", "--password", "a&b ?=c", "--terminator",
                               "nul", "--inputs-demo", "--quiet", "--split", "4", "--split-gap", "40",
                               "--receive-buffer", "4096", "--reply-delay", "50"});
    ASSERT_EQ(result.action, Action::Run) << result.text.toStdString();
    EXPECT_EQ(result.options.host, QStringLiteral("console.local"));
    EXPECT_EQ(result.options.port, 65535);
    EXPECT_EQ(result.options.password, QByteArray("a&b ?=c"));
    EXPECT_EQ(result.options.terminator, sim::Terminator::Nul);
    EXPECT_TRUE(result.options.inputsDemo);
    EXPECT_TRUE(result.options.quiet);
    EXPECT_EQ(result.options.splitBytes, 4);
    EXPECT_EQ(result.options.splitGap, std::chrono::milliseconds(40));
    EXPECT_EQ(result.options.receiveBufferSize, 4096);
    EXPECT_EQ(result.options.replyDelay, std::chrono::milliseconds(50));

    // The same options are also accepted as one argument with "=". Port 1 and a delay of 60000 ms
    // are the last values inside their ranges; 0 and 60001 are refused further down.
    const auto other = parse({"--port=1", "--terminator=lf", "--reply-delay=60000"});
    ASSERT_EQ(other.action, Action::Run) << other.text.toStdString();
    EXPECT_EQ(other.options.replyDelay, std::chrono::milliseconds(60000));
    EXPECT_EQ(other.options.port, 1);
    EXPECT_EQ(other.options.terminator, sim::Terminator::Lf);
}

// One command line and the three values it must give. An option the line leaves out is expected as
// 0.
struct PiecesCase
{
    QStringList options;
    int splitBytes;
    int splitGapMs;
    int receiveBufferSize;
};

TEST(SimulatorCommandLineTest, PiecesAndReceiveBufferAcceptTheirWholeRange)
{
    // Holds both ends of each range; the values just outside, such as 65536 pieces bytes or a
    // 60001 ms gap, are in the refusal table. The gap may come before "--split", so whether a gap
    // has pieces to go with can only be judged once all options are read.
    const std::vector<PiecesCase> cases = {
        {{"--split", "1"}, 1, 0, 0},
        {{"--split=65535"}, 65535, 0, 0},
        {{"--split", "4", "--split-gap", "0"}, 4, 0, 0},
        {{"--split-gap", "60000", "--split", "2"}, 2, 60000, 0},
        {{"--split", "007", "--split-gap=40"}, 7, 40, 0},
        {{"--receive-buffer", "1"}, 0, 0, 1},
        {{"--receive-buffer", "67108864", "--split", "3"}, 3, 0, 67108864},
    };
    // The names bind by position, so they must keep the order of the fields in PiecesCase.
    for (const auto &[options, splitBytes, splitGapMs, receiveBufferSize] : cases) {
        const auto result = parse(options);
        const std::string shown = options.join(' ').toStdString();
        ASSERT_EQ(result.action, Action::Run) << shown << ": " << result.text.toStdString();
        EXPECT_EQ(result.options.splitBytes, splitBytes) << shown;
        EXPECT_EQ(result.options.splitGap, std::chrono::milliseconds(splitGapMs)) << shown;
        EXPECT_EQ(result.options.receiveBufferSize, receiveBufferSize) << shown;
    }
}

TEST(SimulatorCommandLineTest, HelpExplainsEveryOption)
{
    const auto result = parse({"--help"});
    // Help comes back in the same text field that carries the reason of a refusal; the action
    // tells them apart.
    ASSERT_EQ(result.action, Action::ShowHelp);
    for (const char *option : {"--host", "--port", "--password", "--terminator", "--inputs-demo", "--quiet", "--split",
                               "--split-gap", "--receive-buffer", "--reply-delay", "--help"})
        EXPECT_TRUE(result.text.contains(QLatin1String(option))) << option;
}

TEST(SimulatorCommandLineTest, BadOptionsAreRefusedWithAReason)
{
    // Numbers must be plain digits: a sign, a blank, a hex prefix or a unit is refused, so a
    // lenient conversion is not enough. An empty value and a missing one are separate cases.
    // "--split-gap 0" alone is refused although 0 is the default, so the parser must note that the
    // option was given, not just its value.
    const std::vector<QStringList> cases = {
        {"--port", "0"},        {"--port", "65536"},     {"--port", "99999999999"}, {"--port", "abc"},
        {"--port", "-1"},       {"--port", "+80"},       {"--port", "80x"},         {"--port", " 80"},
        {"--port", "0x50"},     {"--port", ""},          {"--port"},                {"--terminator", "crlf"},
        {"--terminator", "CR"}, {"--terminator", ""},    {"--host", ""},            {"--bogus"},
        {"stray-argument"},     {"--quiet=yes"},
        // Pieces: at least one byte each; a gap only with pieces.
        {"--split", "0"},
        {"--split", "65536"},
        {"--split", "-4"},
        {"--split", "+4"},
        {"--split", " 4"},
        {"--split", "4 "},
        {"--split", "0x4"},
        {"--split", "four"},
        {"--split", ""},
        {"--split", "99999999999"},
        {"--split"},
        {"--split-gap", "40"},
        {"--split-gap", "0"},
        {"--split", "4", "--split-gap", "-1"},
        {"--split", "4", "--split-gap", "60001"},
        {"--split", "4", "--split-gap", "4.5"},
        {"--split", "4", "--split-gap", ""},
        {"--split", "4", "--split-gap"},
        {"--receive-buffer", "0"},
        {"--receive-buffer", "-1"},
        {"--receive-buffer", "67108865"},
        {"--receive-buffer", "4k"},
        {"--receive-buffer", ""},
        {"--receive-buffer"},
        {"--reply-delay", "-1"},
        {"--reply-delay", "60001"},
        {"--reply-delay", "50ms"},
        {"--reply-delay", ""},
        {"--reply-delay"},
    };
    for (const auto &options : cases) {
        const auto result = parse(options);
        // Expectations rather than assertions, so one accepted line does not hide the lines after
        // it.
        EXPECT_EQ(result.action, Action::Fail) << options.join(' ').toStdString();
        EXPECT_FALSE(result.text.isEmpty()) << options.join(' ').toStdString();
    }
}

TEST(SimulatorCommandLineTest, ARefusalNamesTheBadValueButNeverThePassword)
{
    // The password itself is acceptable and the port is at fault: "8o" ends in a letter. A reason
    // that quoted the whole command line would fail here.
    const auto result = parse({"--password", "hunter2", "--port", "8o"});
    ASSERT_EQ(result.action, Action::Fail);
    EXPECT_TRUE(result.text.contains(QStringLiteral("8o"))) << result.text.toStdString();
    EXPECT_FALSE(result.text.contains(QStringLiteral("hunter2"))) << result.text.toStdString();
}

} // namespace
