// The module session with no widget at all: a module on a real socket on
// 127.0.0.1, the one-module rule, the first read, polling, replies decoded
// into the module's state, the link's events as values, and its failures.
#include "FakeModule.h"
#include "LinkErrors.h"
#include "LocalSockets.h"
#include "ModuleSession.h"
#include "NamedCases.h"
#include "RawClient.h"
#include "Wait.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Event = LinkEvent::Kind;
using protocol::Command;
using protocol::Group;

class SessionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QObject::connect(&session, &ModuleSession::linkEvent, [this](const LinkEvent &event) { events.push_back(event); });
        QObject::connect(&session, &ModuleSession::failed,
                         [this](const SessionFailure &failure) { failures.push_back(failure); });
        // Ticks come only when a test asks for one.
        session.setPollingInterval(0);
        session.listen(0);
        ASSERT_NE(session.listeningPort(), 0);
    }

    // Connects the module and takes the first read the session sends it.
    void connectModule()
    {
        ASSERT_TRUE(module.connectTo(session.listeningPort()));
        ASSERT_TRUE(module.expect("GET /output?PW=pw&"));
        ASSERT_TRUE(session.hasModule());
    }

    std::vector<Event> kinds() const
    {
        std::vector<Event> all;
        for (const LinkEvent &event : events)
            all.push_back(event.kind);
        return all;
    }

    // Declared before the session, which tells its end (the module's link
    // closed) as it goes.
    std::vector<LinkEvent> events;
    std::vector<SessionFailure> failures;
    std::string password = "pw";
    ModuleSession session{[this] { return password; }};
    FakeModule module;
};

TEST_F(SessionTest, ServesOneModuleReadsItsOutputsFirstAndTurnsASecondAway)
{
    QSignalSpy served(&session, &ModuleSession::moduleServed);
    connectModule();
    ASSERT_TRUE(waitUntil([&] { return served.size() == 1; }, FakeModule::kTimeoutMs));
    EXPECT_EQ(served[0][0].value<std::string>(), "127.0.0.1");

    FakeModule second;
    ASSERT_TRUE(second.connectTo(session.listeningPort()));
    EXPECT_TRUE(second.waitUntilClosed());
    EXPECT_TRUE(second.received().isEmpty()) << "nothing is sent to a client turned away";
    EXPECT_EQ(served.size(), 1);
    EXPECT_TRUE(session.hasModule());

    // The module served goes on being served.
    session.send(Command::readAll(Group::Input), CommandOrigin::Window);
    EXPECT_TRUE(module.expect("GET /input?PW=pw&"));

    QSignalSpy left(&session, &ModuleSession::moduleLeft);
    module.leave();
    ASSERT_TRUE(waitUntil([&] { return left.size() == 1; }, FakeModule::kTimeoutMs));
    session.stopListening();

    EXPECT_EQ(kinds(), (std::vector<Event>{Event::Listening, Event::Connected, Event::TurnedAway, Event::Disconnected,
                                           Event::StoppedListening}));
    EXPECT_EQ(events[1].address, "127.0.0.1");
    EXPECT_EQ(events[2].address, "127.0.0.1");
    EXPECT_FALSE(events[2].summed);
    EXPECT_TRUE(failures.empty());
}

TEST_F(SessionTest, StoppingWhileAModuleIsServedTellsThatItLeftOnce)
{
    QSignalSpy left(&session, &ModuleSession::moduleLeft);
    connectModule();
    ASSERT_TRUE(waitUntil([&] { return session.hasModule(); }, FakeModule::kTimeoutMs));
    session.stopListening();
    EXPECT_EQ(left.size(), 1);
    EXPECT_FALSE(session.hasModule());
    // Stopping again, with nobody served, tells nothing more.
    session.stopListening();
    EXPECT_EQ(left.size(), 1);
}

TEST_F(SessionTest, ListeningIsALinkEventWithItsPortAndModuleAddress)
{
    ModuleSession other{[] { return std::string(); }};
    std::vector<LinkEvent> told;
    QObject::connect(&other, &ModuleSession::linkEvent, [&](const LinkEvent &event) { told.push_back(event); });
    other.setModuleAddress("127.0.0.1");
    other.listen(0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, Event::Listening);
    EXPECT_EQ(told[0].port, other.listeningPort());
    EXPECT_EQ(told[0].address, "127.0.0.1");
    EXPECT_EQ(TrafficRecord::text(other.record().lines().back()),
              QStringLiteral("listening on port %1, only a module from 127.0.0.1 is served").arg(other.listeningPort()));
}

// A socket made elsewhere (the service manager's, handed over at start) is
// served as the session's own: listening on its port, the module served on
// it, and closed with the session's listening; one that cannot listen is
// refused as opening a port is, with no listening told.
struct HandedSocketCase : cases::Named
{
    local_sockets::Family family;
    local_sockets::State state;
    int type;
    bool serves;
};

using SessionHandedSocketTest = cases::Test<HandedSocketCase>;

TEST_P(SessionHandedSocketTest, ServesOnTheSocketOrRefusesIt)
{
    const HandedSocketCase &row = GetParam();
    local_sockets::Fd socket = local_sockets::boundSocket(row.family, row.state, row.type);
    if (socket.get() < 0 && row.family == local_sockets::Family::IPv6DualStack)
        GTEST_SKIP() << "no IPv6 here";
    ASSERT_GE(socket.get(), 0);
    const quint16 port = local_sockets::portOf(socket.get());

    ModuleSession session{[] { return std::string("pw"); }};
    session.setPollingInterval(0);
    std::vector<LinkEvent> events;
    QObject::connect(&session, &ModuleSession::linkEvent, [&](const LinkEvent &event) { events.push_back(event); });
    if (!row.serves) {
        EXPECT_THROW(session.listenOn(socket.release()), devicelink::SocketError);
        EXPECT_EQ(session.listeningPort(), 0);
        EXPECT_TRUE(events.empty());
        return;
    }
    session.listenOn(socket.release());
    EXPECT_EQ(session.listeningPort(), port);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event::Listening);
    EXPECT_EQ(events[0].port, port);

    FakeModule module;
    ASSERT_TRUE(module.connectTo(port));
    EXPECT_TRUE(module.expect("GET /output?PW=pw&"));
    ASSERT_TRUE(waitUntil([&] { return session.hasModule(); }, FakeModule::kTimeoutMs));

    session.stopListening();
    EXPECT_TRUE(module.waitUntilClosed());
    RawClient late;
    EXPECT_FALSE(late.connectTo(port)) << "the socket handed over is closed with the listening";
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, SessionHandedSocketTest,
    testing::Values(
        HandedSocketCase{{"ListeningIPv4"}, local_sockets::Family::IPv4, local_sockets::State::Listening, SOCK_STREAM, true},
        HandedSocketCase{{"BoundIPv4"}, local_sockets::Family::IPv4, local_sockets::State::Bound, SOCK_STREAM, true},
        HandedSocketCase{{"ListeningIPv6TakesIPv4"}, local_sockets::Family::IPv6DualStack,
                         local_sockets::State::Listening, SOCK_STREAM, true},
        HandedSocketCase{{"Udp"}, local_sockets::Family::IPv4, local_sockets::State::Bound, SOCK_DGRAM, false}),
    cases::byName);

// Each command is built with the password as it stands at that moment, and
// says where the password stands, so the record masks it there.
TEST_F(SessionTest, CommandsTakeThePasswordAsItStandsAndSayWhereItIs)
{
    connectModule();
    std::vector<SentCommand> sent;
    QObject::connect(&session, &ModuleSession::commandSent, [&](const SentCommand &command) { sent.push_back(command); });

    password = "?PW=&x";
    session.send(Command::switchOutput(3, true), CommandOrigin::Window);
    password = "";
    session.send(Command::readCounter(11), CommandOrigin::Window);
    ASSERT_TRUE(module.expect("GET /outputaccess?PW=?PW=&x&Mask=0008&State=0008&"));
    ASSERT_TRUE(module.expect("GET /counter11?PW=&"));

    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text.substr(sent[0].passwordOffset, sent[0].passwordLength), "?PW=&x");
    EXPECT_EQ(sent[1].passwordOffset, std::string("GET /counter11?PW=").size());
    EXPECT_EQ(sent[1].passwordLength, 0u);
    EXPECT_EQ(sent[0].origin, CommandOrigin::Window);
    EXPECT_EQ(sent[0].command, Command::switchOutput(3, true));
    const auto &lines = session.record().lines();
    EXPECT_EQ(TrafficRecord::text(lines[lines.size() - 2]), "GET /outputaccess?PW=********&Mask=0008&State=0008&");
    EXPECT_EQ(TrafficRecord::text(lines.back()), "GET /counter11?PW=********&");
}

// Without a module a command has nowhere to go: the window's raises the
// link's list-index error, as it always did, and nothing is recorded.
TEST_F(SessionTest, ACommandWithoutAModuleRaisesTheListIndexError)
{
    const std::size_t before = session.record().lines().size();
    for (const Command &command : {Command::readAll(Group::Output), Command::switchOutput(4, true),
                                   Command::clearAllCounters(), Command::readCounter(2)}) {
        try {
            session.send(command, CommandOrigin::Window);
            ADD_FAILURE() << "sent without a module";
        } catch (const devicelink::ListIndexError &error) {
            EXPECT_STREQ(error.what(), "Der Index der Liste \u00fcberschreitet das Maximum (0)");
        }
    }
    EXPECT_EQ(session.record().lines().size(), before);
}

struct PollCase
{
    const char *name;
    bool outputs;
    bool inputs;
    bool counters;
    const char *sent;
};

class SessionPollingTest : public SessionTest, public testing::WithParamInterface<PollCase>
{
};

// A tick reads the groups chosen, in the order outputs, inputs, counters.
TEST_P(SessionPollingTest, ATickReadsTheChosenGroups)
{
    connectModule();
    session.setPolling(Group::Output, GetParam().outputs);
    session.setPolling(Group::Input, GetParam().inputs);
    session.setPolling(Group::Counter, GetParam().counters);
    session.poll();
    // A marker command after the tick: what came before it is the tick's.
    session.send(Command::clearAllCounters(), CommandOrigin::Window);
    ASSERT_TRUE(module.expect(QByteArray(GetParam().sent) + "GET /counterclear?PW=pw&"));
    // The first read on connecting and the marker are the operator's; the
    // tick's commands are marked as polling.
    bool first = true;
    for (const TrafficRecord::Line &line : session.record().lines()) {
        if (line.kind != TrafficRecord::Kind::Sent)
            continue;
        const bool operators = std::exchange(first, false) || line.bytes == "GET /counterclear?PW=&";
        EXPECT_EQ(line.fromPolling(), !operators) << line.bytes;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, SessionPollingTest,
    testing::Values(PollCase{"None", false, false, false, ""},
                    PollCase{"Outputs", true, false, false, "GET /output?PW=pw&"},
                    PollCase{"InputsAndCounters", false, true, true, "GET /input?PW=pw&GET /counter?PW=pw&"},
                    PollCase{"All", true, true, true, "GET /output?PW=pw&GET /input?PW=pw&GET /counter?PW=pw&"}),
    [](const testing::TestParamInfo<PollCase> &info) { return std::string(info.param.name); });

TEST_F(SessionTest, ATickWithoutAModuleSendsNothingAndFailsNothing)
{
    for (const auto group : {Group::Output, Group::Input, Group::Counter})
        session.setPolling(group, true);
    session.poll();
    EXPECT_EQ(session.record().lines().size(), 1u) << "only the listening line";
    EXPECT_TRUE(failures.empty());
}

// The same interval changes nothing, 0 or less stops polling, any other
// restarts the timer with it.
TEST(SessionIntervalTest, IntervalsStopRestartOrLeaveTheTimer)
{
    ModuleSession session{[] { return std::string(); }};
    auto *timer = session.findChild<QTimer *>("timer_polling");
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive()) << "polling runs from the start";
    EXPECT_EQ(timer->interval(), int(ModuleSession::kDefaultInterval.count()));

    const struct
    {
        int interval;
        bool active;
        int timerInterval;
    } steps[] = {
        {100, true, 100}, {0, false, 100}, {0, false, 100}, {-5, false, 100}, {40, true, 40}, {40, true, 40},
    };
    for (const auto &step : steps) {
        session.setPollingInterval(step.interval);
        EXPECT_EQ(timer->isActive(), step.active) << step.interval;
        EXPECT_EQ(timer->interval(), step.timerInterval) << step.interval;
        EXPECT_EQ(session.pollingInterval(), step.interval);
    }
}

struct DecodeCase
{
    const char *name;
    const char *replies;
    ModuleState named;
};

ModuleState outputs(unsigned bits)
{
    ModuleState state;
    for (int n = 0; n < ModuleState::kChannels; ++n)
        state.outputs[std::size_t(n)] = (bits >> n & 1) != 0;
    return state;
}

ModuleState inputs(unsigned bits)
{
    ModuleState state;
    for (int n = 0; n < ModuleState::kChannels; ++n)
        state.inputs[std::size_t(n)] = (bits >> n & 1) != 0;
    return state;
}

ModuleState counter(int n, const char *text)
{
    ModuleState state;
    state.counters[std::size_t(n)] = text;
    return state;
}

class SessionDecodeTest : public SessionTest, public testing::WithParamInterface<DecodeCase>
{
};

// Each text of replies is told as what it named, channel by channel; what
// no reply named stays "not yet known".
TEST_P(SessionDecodeTest, RepliesNameTheirChannelsAndLeaveTheRestUnknown)
{
    connectModule();
    std::vector<ModuleState> named;
    QObject::connect(&session, &ModuleSession::replyDecoded, [&](const ModuleState &state) { named.push_back(state); });
    module.send(GetParam().replies);
    ASSERT_TRUE(waitUntil([&] { return !named.empty(); }, FakeModule::kTimeoutMs));
    EXPECT_EQ(named.back(), GetParam().named);
    EXPECT_EQ(session.state(), GetParam().named);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SessionDecodeTest,
    testing::Values(DecodeCase{"Outputs", "output;0805\r", outputs(0x805)},
                    DecodeCase{"Inputs", "input;0FFF\r", inputs(0xFFF)},
                    DecodeCase{"OneCounter", "counter7;4294967295\r", counter(7, "4294967295")}),
    [](const testing::TestParamInfo<DecodeCase> &info) { return std::string(info.param.name); });

// A reply that says what the state holds already is told all the same (a box
// toggled by the operator goes back), but is no change.
TEST_F(SessionTest, EveryReplyIsToldButOnlyChangesChangeTheState)
{
    connectModule();
    std::vector<ModuleState> named;
    std::vector<ModuleState> changed;
    QObject::connect(&session, &ModuleSession::replyDecoded, [&](const ModuleState &state) { named.push_back(state); });
    QObject::connect(&session, &ModuleSession::stateChanged, [&](const ModuleState &state) { changed.push_back(state); });

    module.send("output;0001\r");
    ASSERT_TRUE(waitUntil([&] { return named.size() == 1; }, FakeModule::kTimeoutMs));
    module.send("output;0001\r");
    ASSERT_TRUE(waitUntil([&] { return named.size() == 2; }, FakeModule::kTimeoutMs));
    module.send("output;0003\r");
    ASSERT_TRUE(waitUntil([&] { return named.size() == 3; }, FakeModule::kTimeoutMs));

    EXPECT_EQ(named[1], outputs(0x001));
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0], outputs(0x001));
    ModuleState second;
    second.outputs[1] = true;
    EXPECT_EQ(changed[1], second);
    EXPECT_FALSE(session.state().inputs[0].has_value());
}

// Replies are counted as replies: a read holding a polling tick's three
// answers counts three, a reply cut in two reads counts once.
TEST_F(SessionTest, RepliesReadCountsRepliesNotReads)
{
    connectModule();
    const LinkStatistics &statistics = session.statistics();
    module.send("output;0001\rinput;0002\rcounter;1;2;3;4;5;6;7;8;9;10;11;12\r");
    ASSERT_TRUE(waitUntil([&] { return statistics.repliesRead() >= 3; }, FakeModule::kTimeoutMs));
    EXPECT_EQ(statistics.repliesRead(), 3u);

    module.setLowDelay();
    module.send("input;");
    ASSERT_TRUE(waitUntil([&] { return session.record().lines().back().bytes == "input;"; }, FakeModule::kTimeoutMs));
    module.send("0004\r");
    ASSERT_TRUE(waitUntil([&] { return session.state().inputs[2] == true; }, FakeModule::kTimeoutMs));
    EXPECT_EQ(statistics.repliesRead(), 4u);
}

// A reply that cannot be decoded is told as a failure, a value; the other
// replies of its text count all the same, and nothing opens a box.
TEST_F(SessionTest, AReplyThatCannotBeDecodedIsAFailureAndTheOthersStand)
{
    connectModule();
    module.send("counterZ;5\routput;0800\r");
    ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }, FakeModule::kTimeoutMs));
    EXPECT_EQ(failures[0].kind, SessionFailure::Kind::Error);
    EXPECT_FALSE(failures[0].text.empty());
    EXPECT_EQ(session.state().outputs[11], true);
    EXPECT_EQ(session.statistics().repliesRead(), 2u);
}

// A module that leaves is an event of the link, not a failure.
TEST_F(SessionTest, AModuleThatLeavesIsALinkEventAndNoFailure)
{
    connectModule();
    module.leave();
    ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back().kind == Event::Disconnected; },
                          FakeModule::kTimeoutMs));
    EXPECT_FALSE(session.hasModule());
    EXPECT_TRUE(failures.empty());
    // The statistics take the event's value, not its words.
    EXPECT_EQ(session.statistics().moduleConnections(), 1u);
}

// The next module served starts from nothing known: what the one before it
// said is not its state (a face that publishes the state afresh would
// otherwise publish the earlier module's values as the new one's), and its
// first reply changes every channel it names, whatever the earlier values.
TEST_F(SessionTest, TheNextModuleStartsFromNothingKnown)
{
    connectModule();
    module.send("output;0801\rcounter3;17\r");
    ASSERT_TRUE(waitUntil([&] { return session.state().counters[3].has_value(); }, FakeModule::kTimeoutMs));
    module.leave();
    ASSERT_TRUE(waitUntil([&] { return !session.hasModule(); }, FakeModule::kTimeoutMs));

    std::vector<ModuleState> changed;
    QObject::connect(&session, &ModuleSession::stateChanged, [&](const ModuleState &state) { changed.push_back(state); });
    FakeModule next;
    ASSERT_TRUE(next.connectTo(session.listeningPort()));
    ASSERT_TRUE(next.expect("GET /output?PW=pw&"));
    EXPECT_TRUE(session.state().empty());
    next.send("output;0801\r");
    ASSERT_TRUE(waitUntil([&] { return !changed.empty(); }, FakeModule::kTimeoutMs));
    EXPECT_EQ(changed[0], outputs(0x801));
    EXPECT_EQ(session.state(), outputs(0x801));
}

// A module that stopped reading is let go once too much waits: the commands
// still waiting are marked not sent, and a listener of the record hears of
// the mark, after the line it had; the failure comes as the system's number.
TEST_F(SessionTest, CommandsThatNeverWentOutReachTheListenersMarked)
{
    constexpr int kMaxCommands = 10000;
    connectModule();
    std::vector<TrafficRecord::Line> heard;
    session.record().addLineListener([&](const TrafficRecord::Line &line) { heard.push_back(line); });
    module.pauseReading();
    password = std::string(20000, 'p'); // long commands reach the bound in few sends
    int commands = 0;
    while (session.hasModule() && commands < kMaxCommands) {
        session.send(Command::readAll(Group::Input), CommandOrigin::Window);
        ++commands;
    }
    ASSERT_FALSE(session.hasModule());

    int marks = 0;
    for (const TrafficRecord::Line &line : heard) {
        if (line.kind != TrafficRecord::Kind::Sent || !line.notSent)
            continue;
        ++marks;
        const bool heardBefore = std::any_of(heard.begin(), heard.end(), [&](const TrafficRecord::Line &earlier) {
            return earlier.number == line.number && !earlier.notSent;
        });
        EXPECT_TRUE(heardBefore) << "line " << line.number << " was given unmarked first";
    }
    EXPECT_GT(marks, 0);
    ASSERT_FALSE(events.empty());
    const auto notSent = std::find_if(events.begin(), events.end(),
                                      [](const LinkEvent &event) { return event.kind == Event::CommandsNotSent; });
    ASSERT_NE(notSent, events.end());
    EXPECT_EQ(notSent->count, std::uint64_t(marks));
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures[0].kind, SessionFailure::Kind::LinkFailed);
    EXPECT_EQ(failures[0].errorNumber, ETIMEDOUT);
}

} // namespace
