// The benchmark module's reply modes, as the console decodes them: the bench
// figures mean "every reply changes all twelve channels", "only channel 0"
// or "nothing", so a mode that drifts from that changes what they measure.
// And its counts, which the round trip checks against the replies shown.
// And the module whose input changes when a benchmark asks, with the moment
// each reply leaves it, on which the MQTT latency figures rest.

#include "BlockingModule.h"
#include "ModeResponder.h"
#include "NamedCases.h"
#include "RecordingSink.h"
#include "ReplyDecoder.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using bench::ModeResponder;
using bench::ReplyMode;

constexpr int kReplies = 5; // of each kind
constexpr int kChannel = 3; // the counter read alone

struct ModeCase : cases::Named
{
    ReplyMode mode;
    unsigned firstState;    // outputs and inputs of the first reply (the window starts all off)
    unsigned changing;      // channels of outputs, inputs and all counters that change with every reply
    bool counterChanges;    // "counter3" changes with every reply
};

// What the window shows after one reply alone.
RecordingSink decoded(const std::string &reply)
{
    RecordingSink sink;
    protocol::Decode(reply, sink);
    return sink;
}

// Channels whose shown counter differs between two replies.
unsigned changedCounters(const RecordingSink &before, const RecordingSink &after)
{
    unsigned changed = 0;
    for (int n = 0; n < 12; ++n) {
        EXPECT_TRUE(after.counters[n].has_value()) << n;
        changed |= before.counters[n] != after.counters[n] ? 1u << n : 0u;
    }
    return changed;
}

using ModeTest = cases::Test<ModeCase>;

TEST_P(ModeTest, EveryReplyChangesTheModesChannels)
{
    const ModeCase &c = GetParam();
    ModeResponder responder(c.mode);
    // All in one read, as polling commands may arrive joined.
    const std::string round = "GET /output?PW=&GET /input?PW=&GET /counter?PW=&GET /counter" + std::to_string(kChannel)
                              + "?PW=&";
    std::string read;
    for (int i = 0; i < kReplies; ++i)
        read += round;
    const auto exchanges = responder.receive(read);
    ASSERT_EQ(exchanges.size(), 4u * kReplies);

    std::optional<RecordingSink> previous[4];
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        ASSERT_TRUE(exchanges[i].answered()) << exchanges[i].command << ": " << exchanges[i].rejection;
        const std::size_t kind = i % 4;
        const RecordingSink shown = decoded(exchanges[i].reply);
        const auto &before = previous[kind];
        switch (kind) {
        case 0:
        case 1: {
            const auto &boxes = kind == 0 ? shown.outputs : shown.inputs;
            const auto state = RecordingSink::mask(boxes);
            ASSERT_TRUE(state.has_value()) << exchanges[i].reply;
            if (!before) {
                EXPECT_EQ(*state, c.firstState) << exchanges[i].reply;
            } else {
                EXPECT_EQ(*state ^ *RecordingSink::mask(kind == 0 ? before->outputs : before->inputs), c.changing)
                    << exchanges[i].reply;
            }
            break;
        }
        case 2:
            if (before) {
                EXPECT_EQ(changedCounters(*before, shown), c.changing) << exchanges[i].reply;
            }
            break;
        case 3:
            ASSERT_TRUE(shown.counters[kChannel].has_value()) << exchanges[i].reply;
            if (before) {
                EXPECT_EQ(before->counters[kChannel] != shown.counters[kChannel], c.counterChanges)
                    << exchanges[i].reply;
            }
            break;
        }
        previous[kind] = shown;
    }

    const auto &counts = responder.counts();
    EXPECT_EQ(counts.commands, 4u * kReplies);
    EXPECT_EQ(counts.outputs, std::uint64_t(kReplies));
    EXPECT_EQ(counts.inputs, std::uint64_t(kReplies));
    EXPECT_EQ(counts.counters, std::uint64_t(kReplies));
    EXPECT_EQ(counts.counter, std::uint64_t(kReplies));
    EXPECT_EQ(counts.unanswered, 0u);
    EXPECT_EQ(counts.bytesIn, read.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest,
                         testing::Values(ModeCase{"Changing", ReplyMode::Changing, 0xFFF, 0xFFF, true},
                                         ModeCase{"Single", ReplyMode::Single, 0x001, 0x001, true},
                                         ModeCase{"Steady", ReplyMode::Steady, 0x005, 0x000, false}),
                         cases::byName);

// Refused commands get no reply and count as unanswered; switches and clears
// are answered but are no read of the mode's values.
TEST(ModeCountsTest, RefusedAndOtherCommandsAreCountedApart)
{
    ModeResponder responder(ReplyMode::Changing);
    const auto exchanges = responder.receive("GET /output?PW=secret&GET /counter12?PW=&GET /output?PW=&"
                                             "GET /outputaccess?PW=&Mask=0001&State=0000&GET /counterclear?PW=&");
    std::vector<std::string> replies;
    for (const auto &exchange : exchanges) {
        if (exchange.answered())
            replies.push_back(exchange.reply);
    }
    const std::vector<std::string> expected = {"output;0FFF\r", "output;0FFE\r",
                                               "counter;0;0;0;0;0;0;0;0;0;0;0;0\r"};
    EXPECT_EQ(replies, expected);

    const auto &counts = responder.counts();
    EXPECT_EQ(counts.commands, 5u);
    EXPECT_EQ(counts.unanswered, 2u);
    EXPECT_EQ(counts.outputs, 1u);
    EXPECT_EQ(counts.others, 2u);
    EXPECT_EQ(counts.replies(), 3u);
}

// On request: input 0 flips once for each change asked for, in the first
// input reply after the request and in no other reply; changes asked for
// between two input replies flip it once each, so two cancel out.
struct RequestStep
{
    int requests;        // changes asked for before the command
    const char *command; // one read
    const char *reply;   // without the terminator
};

TEST(ModeOnRequestTest, InputZeroFlipsInTheFirstInputReplyAfterEachRequest)
{
    const RequestStep steps[] = {
        {0, "GET /input?PW=&", "input;0005"},
        {0, "GET /input?PW=&", "input;0005"},
        {1, "GET /output?PW=&", "output;0005"},
        {0, "GET /counter?PW=&", "counter;7;8;9;10;11;12;13;14;15;16;17;18"},
        {0, "GET /input?PW=&", "input;0004"},
        {0, "GET /input?PW=&", "input;0004"},
        {1, "GET /input?PW=&", "input;0005"},
        {2, "GET /input?PW=&", "input;0005"},
        {3, "GET /input?PW=&", "input;0004"},
    };
    ModeResponder responder(ReplyMode::OnRequest);
    int number = 0;
    for (const RequestStep &step : steps) {
        SCOPED_TRACE(testing::Message() << "step " << number++ << ": " << step.command);
        for (int i = 0; i < step.requests; ++i)
            responder.requestChange();
        const auto exchanges = responder.receive(step.command);
        ASSERT_EQ(exchanges.size(), 1u);
        EXPECT_EQ(exchanges[0].reply, std::string(step.reply) + "\r");
    }
}

// A client socket of the test's, listening on 127.0.0.1 at a port the system
// chose, for the module to connect to.
class Listener
{
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(m_fd, 1) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    std::uint16_t port() const { return m_port; }

    // The module's connection, or -1 when none came in time.
    int accept(int timeoutMs) const
    {
        pollfd readable{m_fd, POLLIN, 0};
        return ::poll(&readable, 1, timeoutMs) == 1 ? ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

constexpr int kTimeoutMs = 10000;

// Reads one reply, up to its terminator; empty when none came in time.
std::string readReply(int fd)
{
    std::string reply;
    char c = 0;
    pollfd readable{fd, POLLIN, 0};
    while (::poll(&readable, 1, kTimeoutMs) == 1 && ::recv(fd, &c, 1, 0) == 1) {
        reply += c;
        if (c == '\r')
            return reply;
    }
    return {};
}

// The hook sees each reply, whole, before the console has it; a change
// asked for from another thread shows in the next input reply.
TEST(BlockingModuleTest, TellsEachReplyBeforeSendingItAndChangesOnRequest)
{
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    std::mutex mutex;
    std::vector<std::string> told;
    bench::BlockingModule module(ReplyMode::OnRequest);
    module.setBeforeSend([&](std::string_view reply) {
        const std::lock_guard lock(mutex);
        told.emplace_back(reply);
    });
    module.start(listener.port());
    const int console = listener.accept(kTimeoutMs);
    ASSERT_GE(console, 0);

    const std::string request = "GET /input?PW=&";
    std::vector<std::string> received;
    for (int i = 0; i < 3; ++i) {
        if (i == 1)
            module.requestChange();
        ASSERT_EQ(::send(console, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        received.push_back(readReply(console));
        const std::lock_guard lock(mutex);
        // Told before it was sent, so before it could be read.
        ASSERT_EQ(told.size(), received.size());
        EXPECT_EQ(told.back(), received.back());
    }
    ::close(console);
    module.join();
    const std::vector<std::string> expected = {"input;0005\r", "input;0004\r", "input;0004\r"};
    EXPECT_EQ(received, expected);
}

} // namespace
