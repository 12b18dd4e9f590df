// The simulated module's command line: what it accepts, and that anything
// else is refused (the program exits with 2 on a refusal).

#include "SimulatorCommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Action = SimulatorCommandLine::Action;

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
}

TEST(SimulatorCommandLineTest, EveryOptionTakesEffect)
{
    const auto result = parse({"--host", "console.local", "--port", "65535", "--password", "a&b ?=c", "--terminator",
                               "nul", "--inputs-demo", "--quiet"});
    ASSERT_EQ(result.action, Action::Run) << result.text.toStdString();
    EXPECT_EQ(result.options.host, QStringLiteral("console.local"));
    EXPECT_EQ(result.options.port, 65535);
    EXPECT_EQ(result.options.password, QByteArray("a&b ?=c"));
    EXPECT_EQ(result.options.terminator, sim::Terminator::Nul);
    EXPECT_TRUE(result.options.inputsDemo);
    EXPECT_TRUE(result.options.quiet);

    const auto other = parse({"--port=1", "--terminator=lf"});
    ASSERT_EQ(other.action, Action::Run) << other.text.toStdString();
    EXPECT_EQ(other.options.port, 1);
    EXPECT_EQ(other.options.terminator, sim::Terminator::Lf);
}

TEST(SimulatorCommandLineTest, HelpExplainsEveryOption)
{
    const auto result = parse({"--help"});
    ASSERT_EQ(result.action, Action::ShowHelp);
    for (const char *option : {"--host", "--port", "--password", "--terminator", "--inputs-demo", "--quiet", "--help"})
        EXPECT_TRUE(result.text.contains(QLatin1String(option))) << option;
}

TEST(SimulatorCommandLineTest, BadOptionsAreRefusedWithAReason)
{
    const std::vector<QStringList> cases = {
        {"--port", "0"},        {"--port", "65536"},     {"--port", "99999999999"}, {"--port", "abc"},
        {"--port", "-1"},       {"--port", "+80"},       {"--port", "80x"},         {"--port", " 80"},
        {"--port", "0x50"},     {"--port", ""},          {"--port"},                {"--terminator", "crlf"},
        {"--terminator", "CR"}, {"--terminator", ""},    {"--host", ""},            {"--bogus"},
        {"stray-argument"},     {"--quiet=yes"},
    };
    for (const auto &options : cases) {
        const auto result = parse(options);
        EXPECT_EQ(result.action, Action::Fail) << options.join(' ').toStdString();
        EXPECT_FALSE(result.text.isEmpty()) << options.join(' ').toStdString();
    }
}

TEST(SimulatorCommandLineTest, ARefusalNamesTheBadValueButNeverThePassword)
{
    const auto result = parse({"--password", "hunter2", "--port", "8o"});
    ASSERT_EQ(result.action, Action::Fail);
    EXPECT_TRUE(result.text.contains(QStringLiteral("8o"))) << result.text.toStdString();
    EXPECT_FALSE(result.text.contains(QStringLiteral("hunter2"))) << result.text.toStdString();
}

} // namespace
