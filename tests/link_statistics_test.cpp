// The link statistics, fed the lines of a traffic record on a test clock:
// counts, reply times, the minute window and Reset.
#include "LinkStatistics.h"
#include "TrafficRecord.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Kind = TrafficRecord::Kind;
using Event = LinkEvent::Kind;

class LinkStatisticsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        record.addLineListener([this](const TrafficRecord::Line &line) { statistics.add(line); });
    }

    void send(bool fromPolling = true) { record.command("GET /input?PW=&", "", fromPolling); }
    // One read holding one whole reply, as the decoder counts it.
    void read()
    {
        record.read("input;0000\r");
        statistics.repliesDecoded(1);
    }
    // A piece of a reply, whose end comes in a later read.
    void readPiece() { record.read("inp"); }
    void link(Event kind)
    {
        LinkEvent event;
        event.kind = kind;
        event.address = "127.0.0.1";
        event.errorNumber = 110;
        event.count = 2;
        record.link(event);
    }
    // Time passes: both clocks move on.
    void pass(qint64 ms)
    {
        now += ms;
        computerClock += ms;
    }
    // One command answered after `ms`.
    void exchange(qint64 ms)
    {
        send();
        pass(ms);
        read();
    }
    LinkStatistics::ReplyTimes times() { return statistics.replyTimes(now); }

    // The clock that is never set, and the computer's clock, which may be.
    qint64 now = 5'000'000;
    qint64 computerClock = 1'700'000'000'000;
    TrafficRecord record{[this] { return computerClock; }, [this] { return now; }};
    LinkStatistics statistics;
};

TEST_F(LinkStatisticsTest, CountsCommandsReadsConnectionsDeadLinksAndCommandsLeftUnanswered)
{
    link(Event::Listening);
    link(Event::Connected);
    exchange(10);
    // Three commands, then a reply that comes in two reads: it counts once,
    // and the first read answers all three.
    send();
    send();
    send();
    readPiece();
    read();
    EXPECT_EQ(statistics.waitingNow(), 0u);
    // Two left waiting when the system finds the link dead; the module
    // leaving after that leaves none more.
    send();
    send();
    EXPECT_EQ(statistics.waitingNow(), 2u);
    link(Event::Failed);
    link(Event::Disconnected);
    // A box's text is no link event, whatever it says.
    record.event(Kind::Error, "link failed: not a link event");

    link(Event::Connected);
    exchange(5);
    // Three handed to the link, of which the last two never went out.
    send(false);
    send();
    send();
    record.markNotSent(2);
    link(Event::CommandsNotSent);
    link(Event::Disconnected);
    // A client refused or turned away is no module connection.
    link(Event::Refused);
    link(Event::TurnedAway);
    link(Event::Connected);
    send();
    link(Event::StoppedListening);

    EXPECT_EQ(statistics.commandsSent(), 1u + 3 + 2 + 1 + 3 - 2 + 1);
    EXPECT_EQ(statistics.repliesRead(), 1u + 1 + 1);
    EXPECT_EQ(statistics.moduleConnections(), 3u);
    EXPECT_EQ(statistics.deadLinksNoticed(), 1u);
    EXPECT_EQ(statistics.leftUnanswered(), 2u + 3 + 1);
    EXPECT_EQ(statistics.waitingNow(), 0u);
}

TEST_F(LinkStatisticsTest, ReplyTimeRunsFromTheOldestWaitingCommandToTheNextRead)
{
    link(Event::Connected);
    EXPECT_EQ(times().last, std::nullopt);
    EXPECT_EQ(times().median, std::nullopt);

    exchange(50);
    EXPECT_EQ(times().last, 50);
    // Two sent 20 ms apart, the reply 30 ms after the second: 50 ms from the first.
    send();
    pass(20);
    send();
    pass(30);
    read();
    // A read with nothing waiting (the second piece of a reply) is no sample.
    pass(500);
    read();
    exchange(70);
    exchange(40);
    exchange(200);

    const LinkStatistics::ReplyTimes shown = times();
    EXPECT_EQ(shown.last, 200);
    EXPECT_EQ(shown.samples, 5);
    EXPECT_EQ(shown.median, 50);
    EXPECT_EQ(shown.worst, 200);
    // Of an even number, the lower middle one.
    exchange(60);
    EXPECT_EQ(times().median, 50);
    exchange(60);
    EXPECT_EQ(times().median, 60);
}

TEST_F(LinkStatisticsTest, SamplesOlderThanAMinuteDropOutButTheLastStays)
{
    link(Event::Connected);
    exchange(900);
    pass(30'000);
    exchange(40);
    exchange(60);
    EXPECT_EQ(times().worst, 900);
    EXPECT_EQ(times().samples, 3);

    // A minute after the 900 ms reply, with no line since: it has gone.
    pass(30'000 - 100);
    EXPECT_EQ(times().worst, 60);
    EXPECT_EQ(times().median, 40);
    EXPECT_EQ(times().samples, 2);

    pass(LinkStatistics::kWindow.count());
    EXPECT_EQ(times().samples, 0);
    EXPECT_EQ(times().median, std::nullopt);
    EXPECT_EQ(times().worst, std::nullopt);
    EXPECT_EQ(times().last, 60);
}

TEST_F(LinkStatisticsTest, ResetStartsEveryFigureAgainFromZero)
{
    link(Event::Connected);
    exchange(30);
    send();
    link(Event::Failed);
    link(Event::Connected);
    send();
    statistics.reset();

    EXPECT_EQ(statistics.commandsSent(), 0u);
    EXPECT_EQ(statistics.repliesRead(), 0u);
    EXPECT_EQ(statistics.moduleConnections(), 0u);
    EXPECT_EQ(statistics.deadLinksNoticed(), 0u);
    EXPECT_EQ(statistics.leftUnanswered(), 0u);
    EXPECT_EQ(statistics.waitingNow(), 0u);
    EXPECT_EQ(times().last, std::nullopt);
    EXPECT_EQ(times().samples, 0);

    // The command waiting across the reset gives no sample; new ones do.
    pass(10);
    read();
    EXPECT_EQ(times().samples, 0);
    exchange(25);
    EXPECT_EQ(times().last, 25);
    EXPECT_EQ(statistics.commandsSent(), 1u);
    EXPECT_EQ(statistics.repliesRead(), 2u);
}

// The computer's clock set forward while a command waits, or back, changes
// no reply time, and a minute after them the samples have gone, however far
// the clock was set.
TEST_F(LinkStatisticsTest, SettingTheComputersClockChangesNoReplyTimeAndKeepsNoSampleLonger)
{
    link(Event::Connected);
    exchange(900);
    send();
    computerClock += 3'600'000;
    pass(40);
    read();
    EXPECT_EQ(times().last, 40);
    send();
    computerClock -= 2 * 3'600'000;
    pass(60);
    read();
    EXPECT_EQ(times().last, 60);
    EXPECT_EQ(times().worst, 900);

    // Two minutes of one reply a second: the last minute's sixty stay.
    for (int n = 0; n < 120; ++n) {
        pass(950);
        exchange(50);
    }
    EXPECT_EQ(times().samples, 60);
    EXPECT_EQ(times().worst, 50);
    EXPECT_EQ(times().median, 50);
}

} // namespace
