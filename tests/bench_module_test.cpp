// The benchmark module's reply modes, as the console decodes them: the bench
// figures mean "every reply changes all twelve channels", "only channel 0"
// or "nothing", so a mode that drifts from that changes what they measure.
// And its counts, which the round trip checks against the replies shown.

#include "ModeResponder.h"
#include "NamedCases.h"
#include "RecordingSink.h"
#include "ReplyDecoder.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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

} // namespace
