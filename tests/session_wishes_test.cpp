// Wishes: commands of which only the newest for its channel counts, as the
// MQTT bridge passes them on. Toward a module that keeps up each goes at
// once; toward one that does not, a few are in flight, the newest per
// channel waits, and the rest never reach the module. The window's own
// commands keep their order, each one sent.
#include "FakeModule.h"
#include "ModuleSession.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using protocol::Command;
using protocol::Group;

class SessionWishesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Ticks come only when a test asks for one.
        session.setPollingInterval(0);
        session.listen(0);
        ASSERT_TRUE(module.connectTo(session.listeningPort()));
        ASSERT_TRUE(module.expect("GET /output?PW=pw&"));
    }

    // Counts what became of each wish made through it.
    ModuleSession::WishDone counted()
    {
        return [this](WishOutcome outcome) { ++outcomes[std::size_t(outcome)]; };
    }

    int sent() const { return outcomes[std::size_t(WishOutcome::Sent)]; }
    int replaced() const { return outcomes[std::size_t(WishOutcome::Replaced)]; }
    int dropped() const { return outcomes[std::size_t(WishOutcome::Dropped)]; }

    // The commands received so far, each without its "&" at the end.
    std::vector<std::string> commands() const
    {
        const std::string received = module.received().toStdString();
        std::vector<std::string> all;
        for (std::size_t start = received.find("GET "); start != std::string::npos;) {
            const std::size_t next = received.find("GET ", start + 1);
            std::string command = received.substr(start, next == std::string::npos ? next : next - start);
            if (!command.empty() && command.back() == '&')
                command.pop_back();
            all.push_back(command);
            start = next;
        }
        return all;
    }

    static constexpr char kOn1[] = "GET /outputaccess?PW=pw&Mask=0002&State=0002";
    static constexpr char kOff1[] = "GET /outputaccess?PW=pw&Mask=0002&State=0000";

    ModuleSession session{[] { return std::string("pw"); }};
    FakeModule module;
    std::array<int, 3> outcomes{};
};

// A module that neither reads nor answers yet gets a burst of alternating
// wishes for one output that ends in ON: no more than kMostInFlight commands
// are out at a time (the first read among them), every other wish but the
// last is replaced, and once the module answers, ON goes, and nothing else.
TEST_F(SessionWishesTest, ABurstTowardAModuleThatDoesNotKeepUpEndsInTheLastWishAlone)
{
    constexpr int kBurst = 10'000;
    module.pauseReading();
    for (int i = 0; i < kBurst; ++i)
        session.send(Command::switchOutput(1, i % 2 == 1), CommandOrigin::Mqtt, counted());
    EXPECT_EQ(sent(), int(ModuleSession::kMostInFlight) - 1);
    EXPECT_EQ(session.wishesWaiting(), 1u);
    EXPECT_EQ(replaced(), kBurst - sent() - 1);

    module.resumeReading();
    ASSERT_TRUE(waitUntil([&] { return commands().size() >= ModuleSession::kMostInFlight - 1; }, FakeModule::kTimeoutMs));
    // The module answers what it was sent; the last wish follows.
    for (std::size_t i = 0; i < ModuleSession::kMostInFlight; ++i)
        module.send("output;0000\r");
    ASSERT_TRUE(waitUntil([&] { return session.wishesWaiting() == 0 && !commands().empty() && commands().back() == kOn1; },
                          FakeModule::kTimeoutMs))
        << module.received().toStdString();
    const std::vector<std::string> received = commands();
    // A wish that waited its turn past a forgotten reply may have gone
    // early; the last wish is still the one that goes last.
    EXPECT_LE(received.size(), ModuleSession::kMostInFlight + 1);
    EXPECT_EQ(received.front(), kOff1);
    EXPECT_EQ(sent() + replaced() + dropped(), kBurst);
    EXPECT_EQ(dropped(), 0);
    EXPECT_LE(module.received().size(), qsizetype((ModuleSession::kMostInFlight + 1) * (sizeof kOn1)));
}

// The window's clicks are commands, not wishes: each goes, in order, however
// many there are, and a click replaces a wish still waiting for its output
// (the click is the newer).
TEST_F(SessionWishesTest, ClicksKeepTheirOrderAndReplaceAWaitingWish)
{
    for (std::size_t i = 0; i + 1 < ModuleSession::kMostInFlight; ++i)
        session.send(Command::readAll(Group::Input), CommandOrigin::Window);
    session.send(Command::switchOutput(1, true), CommandOrigin::Mqtt, counted());
    session.send(Command::clearCounter(4), CommandOrigin::Mqtt, counted());
    EXPECT_EQ(session.wishesWaiting(), 2u);

    constexpr int kClicks = 20;
    for (int i = 0; i < kClicks; ++i)
        session.send(Command::switchOutput(1, i % 2 == 0), CommandOrigin::Window);
    EXPECT_EQ(replaced(), 1);
    EXPECT_EQ(session.wishesWaiting(), 1u);

    std::string expected;
    for (std::size_t i = 0; i + 1 < ModuleSession::kMostInFlight; ++i)
        expected += "GET /input?PW=pw&";
    for (int i = 0; i < kClicks; ++i)
        expected += std::string(i % 2 == 0 ? kOn1 : kOff1) + "&";
    ASSERT_TRUE(module.expect(QByteArray::fromStdString(expected))) << module.received().toStdString();

    // Answered, the counter's wish goes: the first read, the inputs' and
    // the clicks' replies.
    QByteArray replies = "output;0000\r";
    for (std::size_t i = 0; i + 1 < ModuleSession::kMostInFlight; ++i)
        replies += "input;0000\r";
    for (int i = 0; i < kClicks; ++i)
        replies += i % 2 == 0 ? "output;0002\r" : "output;0000\r";
    module.send(replies);
    ASSERT_TRUE(module.expect("GET /counterclear4?PW=pw&"));
    EXPECT_EQ(sent(), 1);
}

// Every face that passes on what others ask (MQTT, Modbus) sends its
// switches and clearings as wishes: while the module is busy the newest per
// channel waits and the older is replaced. A read from such a face cannot
// wait and goes at once. The record says which face each command came from.
class SessionFaceWishesTest : public SessionWishesTest, public testing::WithParamInterface<CommandOrigin>
{
};

TEST_P(SessionFaceWishesTest, AFacesSwitchesAreWishesAndTheRecordSaysWhence)
{
    const CommandOrigin face = GetParam();
    for (std::size_t i = 0; i + 1 < ModuleSession::kMostInFlight; ++i)
        session.send(Command::readAll(Group::Input), CommandOrigin::Window);
    session.send(Command::switchOutput(1, false), face, counted());
    session.send(Command::switchOutput(1, true), face, counted());
    EXPECT_EQ(replaced(), 1);
    EXPECT_EQ(session.wishesWaiting(), 1u);
    session.send(Command::readAll(Group::Counter), face, counted());
    EXPECT_EQ(sent(), 1) << "the read went at once";

    std::string expected;
    for (std::size_t i = 0; i + 1 < ModuleSession::kMostInFlight; ++i)
        expected += "GET /input?PW=pw&";
    ASSERT_TRUE(module.expect(QByteArray::fromStdString(expected + "GET /counter?PW=pw&")));
    QByteArray replies = "output;0000\r";
    for (std::size_t i = 0; i < ModuleSession::kMostInFlight; ++i)
        replies += "input;0000\r";
    module.send(replies);
    ASSERT_TRUE(waitUntil([&] { return session.wishesWaiting() == 0 && !commands().empty() && commands().back() == kOn1; },
                          FakeModule::kTimeoutMs))
        << module.received().toStdString();
    EXPECT_EQ(sent(), 2);

    std::vector<CommandOrigin> origins;
    for (const TrafficRecord::Line &line : session.record().lines()) {
        if (line.kind == TrafficRecord::Kind::Sent)
            origins.push_back(line.origin);
    }
    std::vector<CommandOrigin> expectedOrigins{CommandOrigin::Session};
    expectedOrigins.insert(expectedOrigins.end(), ModuleSession::kMostInFlight - 1, CommandOrigin::Window);
    expectedOrigins.insert(expectedOrigins.end(), {face, face}); // the read, then the last switch
    EXPECT_EQ(origins, expectedOrigins);
}

INSTANTIATE_TEST_SUITE_P(Faces, SessionFaceWishesTest, testing::Values(CommandOrigin::Mqtt, CommandOrigin::Modbus),
                         [](const testing::TestParamInfo<CommandOrigin> &info) {
                             return std::string(originWord(info.param));
                         });

// Wishes still waiting when the module leaves go nowhere, and are told so;
// without a module a wish is dropped at once.
TEST_F(SessionWishesTest, WishesWaitingWhenTheModuleLeavesAreDropped)
{
    for (std::size_t i = 0; i + 1 < ModuleSession::kMostInFlight; ++i)
        session.send(Command::readAll(Group::Input), CommandOrigin::Window);
    session.send(Command::switchOutput(2, true), CommandOrigin::Mqtt, counted());
    session.send(Command::clearCounter(0), CommandOrigin::Mqtt, counted());
    ASSERT_EQ(session.wishesWaiting(), 2u);
    module.leave();
    ASSERT_TRUE(waitUntil([&] { return !session.hasModule(); }, FakeModule::kTimeoutMs));
    EXPECT_EQ(dropped(), 2);
    EXPECT_EQ(session.wishesWaiting(), 0u);

    session.send(Command::switchOutput(3, true), CommandOrigin::Mqtt, counted());
    EXPECT_EQ(dropped(), 3);
    EXPECT_EQ(sent(), 0);
}

} // namespace
