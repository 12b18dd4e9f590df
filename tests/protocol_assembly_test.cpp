// Replies that reach the console in pieces are put back together before
// decoding, so the window never shows half a reply.
#include "NamedCases.h"
#include "RecordingSink.h"
#include "ReplyAssembler.h"
#include "ReplyDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using protocol::ReplyAssembler;

// Feeds reads one by one and decodes whatever becomes ready, as the link does.
class Reassembly
{
public:
    void read(const std::string &bytes)
    {
        m_assembler.take(bytes, m_ready);
        decodeReady();
    }
    // The quiet time ran out.
    void giveUp()
    {
        m_assembler.flush(m_ready);
        decodeReady();
    }

    RecordingSink sink;
    std::vector<std::string> decoded;
    const ReplyAssembler &assembler() const { return m_assembler; }

private:
    void decodeReady()
    {
        for (const std::string &text : m_ready) {
            decoded.push_back(text);
            protocol::Decode(text, sink);
        }
        m_ready.clear();
    }

    ReplyAssembler m_assembler;
    std::vector<std::string> m_ready;
};

RecordingSink decodedWhole(const std::string &stream)
{
    RecordingSink sink;
    protocol::Decode(stream, sink);
    return sink;
}

struct ReplyKind : cases::Named
{
    std::string reply;
};

using ReplyCutTest = cases::Test<ReplyKind>;

// Every cut point of the reply, in two pieces and in three, shows what the
// reply in one read shows; nothing is decoded before the terminator.
TEST_P(ReplyCutTest, AnyCutShowsWhatTheWholeReplyShows)
{
    const std::string &reply = GetParam().reply;
    const RecordingSink whole = decodedWhole(reply);
    ASSERT_FALSE(whole.calls.empty());

    for (std::size_t first = 1; first < reply.size(); ++first) {
        for (std::size_t second = first; second < reply.size(); ++second) {
            SCOPED_TRACE("cut at " + std::to_string(first) + " and " + std::to_string(second));
            Reassembly link;
            link.read(reply.substr(0, first));
            if (second > first)
                link.read(reply.substr(first, second - first));
            EXPECT_TRUE(link.sink.calls.empty());
            link.read(reply.substr(second));
            EXPECT_EQ(link.sink.calls, whole.calls);
            EXPECT_FALSE(link.assembler().isWaiting());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReplyCutTest,
                         testing::Values(ReplyKind{"Output", "output;0A5F\r"}, ReplyKind{"Input", "input;05A0\r"},
                                         ReplyKind{"OneCounter", "counter7;123456\r"},
                                         ReplyKind{"TwoDigitCounter", "counter11;77\n"},
                                         ReplyKind{"AllCounters", "counter;1;22;333;4;5;6;7;8;9;10;11;12\r"}),
                         cases::byName);

TEST(ReplyAssemblyTest, WholeRepliesPassStraightThrough)
{
    Reassembly link;
    link.read("output;0FFF\r");
    link.read("input;0800\rcounter3;9\r");
    EXPECT_EQ(link.decoded, (std::vector<std::string>{"output;0FFF\r", "input;0800\rcounter3;9\r"}));
    EXPECT_FALSE(link.assembler().isWaiting());
}

// A read that ends one reply and begins the next: the ended one shows now,
// joined to its waiting start; the begun one waits for its own terminator.
TEST(ReplyAssemblyTest, PiecesMixedWithJoinedReplies)
{
    const std::string stream = "output;0A5F\rinput;05A0\rcounter;1;2;3;4;5;6;7;8;9;10;11;12\rcounter3;44\r";
    const std::vector<std::string> reads = {"outp", "ut;0A5F\rinput;05A0\rcoun",
                                            "ter;1;2;3;4;5;6;7;8;9;10;11;12\rcounter3;4", "4\r"};
    Reassembly link;
    for (const std::string &read : reads)
        link.read(read);
    EXPECT_EQ(link.decoded, (std::vector<std::string>{"output;0A5F\rinput;05A0\r",
                                                      "counter;1;2;3;4;5;6;7;8;9;10;11;12\r", "counter3;44\r"}));
    EXPECT_EQ(link.sink.calls, decodedWhole(stream).calls);
}

// Cut in the middle of the CR LF that ends a reply: the lone LF is a reply of
// its own that changes nothing, as it would be in one read.
TEST(ReplyAssemblyTest, CutBetweenTwoControlBytes)
{
    Reassembly link;
    link.read("output;0001\r");
    link.read("\n");
    EXPECT_EQ(link.sink.calls, decodedWhole("output;0001\r\n").calls);
}

// A module whose replies carry no control byte: once the quiet time runs out
// each read shows as it stands, exactly as it would without reassembly.
TEST(ReplyAssemblyTest, PieceNothingCompletesIsDecodedAsItStandsOnceGivenUp)
{
    Reassembly link;
    link.read("output;0A5F");
    link.read("input;05A0");
    EXPECT_TRUE(link.sink.calls.empty());
    EXPECT_TRUE(link.assembler().isWaiting());

    link.giveUp();
    EXPECT_EQ(link.decoded, (std::vector<std::string>{"output;0A5F", "input;05A0"}));
    RecordingSink separately;
    protocol::Decode("output;0A5F", separately);
    protocol::Decode("input;05A0", separately);
    EXPECT_EQ(link.sink.calls, separately.calls);
    EXPECT_FALSE(link.assembler().isWaiting());
}

TEST(ReplyAssemblyTest, TakeTellsWhenTheQuietTimeStartsAnew)
{
    ReplyAssembler assembler;
    std::vector<std::string> ready;
    EXPECT_FALSE(assembler.take("output;0001\r", ready)); // nothing waits
    EXPECT_TRUE(assembler.take("outp", ready));           // a piece starts waiting
    EXPECT_FALSE(assembler.take("ut;", ready));           // the same piece waits on
    EXPECT_TRUE(assembler.take("0001\rinp", ready));      // completed; a new piece waits
    EXPECT_FALSE(assembler.take("ut;0002\r", ready));     // completed; nothing waits
    EXPECT_FALSE(assembler.isWaiting());
    EXPECT_EQ(ready, (std::vector<std::string>{"output;0001\r", "output;0001\r", "input;0002\r"}));
}

// A flood without control bytes never holds more than the bound: past it,
// what waits is decoded as it stands, read by read.
TEST(ReplyAssemblyTest, WaitingPieceIsBounded)
{
    ReplyAssembler assembler;
    std::vector<std::string> ready;
    const std::string chunk(4096, 'x');
    std::size_t handedOn = 0;
    for (int i = 0; i < 100; ++i) {
        assembler.take(chunk, ready);
        EXPECT_LE(assembler.waitingSize(), ReplyAssembler::kMaxUnfinishedBytes);
    }
    for (const std::string &text : ready) {
        EXPECT_EQ(text, chunk);
        handedOn += text.size();
    }
    EXPECT_EQ(handedOn + assembler.waitingSize(), 100 * chunk.size());

    // One read larger than the bound is decoded at once, whole.
    ready.clear();
    assembler.clear();
    const std::string huge = "output;0001\r" + std::string(ReplyAssembler::kMaxUnfinishedBytes + 1, 'y');
    assembler.take(huge, ready);
    EXPECT_EQ(ready, (std::vector<std::string>{"output;0001\r", huge.substr(12)}));
    EXPECT_FALSE(assembler.isWaiting());
}

TEST(ReplyAssemblyTest, ClearDropsWhatWaits)
{
    ReplyAssembler assembler;
    std::vector<std::string> ready;
    assembler.take("output;", ready);
    ASSERT_TRUE(assembler.isWaiting());
    assembler.clear();
    assembler.take("0FFF\r", ready);
    EXPECT_EQ(ready, (std::vector<std::string>{"0FFF\r"}));
}

} // namespace

// A module that has ended a reply with a control byte frames its replies:
// the link then never gives up on its pieces. Giving up on a piece, or one
// outgrowing the bound, does not make it forget; a new module (clear) does.
TEST(ReplyAssemblyTest, RemembersThatTheModuleFramesItsReplies)
{
    ReplyAssembler assembler;
    std::vector<std::string> ready;
    assembler.take("output;0F", ready);
    EXPECT_FALSE(assembler.hasSeenControlByte());
    assembler.take("FF\r", ready);
    EXPECT_TRUE(assembler.hasSeenControlByte());

    assembler.take("input;", ready);
    assembler.flush(ready);
    EXPECT_TRUE(assembler.hasSeenControlByte());
    assembler.take(std::string(ReplyAssembler::kMaxUnfinishedBytes + 1, 'y'), ready);
    EXPECT_FALSE(assembler.isWaiting());
    EXPECT_TRUE(assembler.hasSeenControlByte());

    assembler.clear();
    EXPECT_FALSE(assembler.hasSeenControlByte());
}
