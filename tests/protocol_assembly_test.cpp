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
        dropped += m_assembler.take(bytes, m_ready).droppedBytes;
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
    std::size_t dropped = 0; // bytes of unfinished replies, given up for a new one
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

// The reply read after `before`, cut at every point in two pieces and in
// three. `check` sees each link once the last piece is in, and the sink's
// calls from the pieces before it; the calls count from the reply's first
// piece, not from `before`.
template<typename Check>
void readEveryCut(const std::string &before, const std::string &reply, Check check)
{
    for (std::size_t first = 1; first < reply.size(); ++first) {
        for (std::size_t second = first; second < reply.size(); ++second) {
            SCOPED_TRACE("cut at " + std::to_string(first) + " and " + std::to_string(second));
            Reassembly link;
            if (!before.empty())
                link.read(before);
            link.sink.calls.clear();
            link.read(reply.substr(0, first));
            if (second > first)
                link.read(reply.substr(first, second - first));
            const std::vector<std::string> beforeLastPiece = link.sink.calls;
            link.read(reply.substr(second));
            check(link, beforeLastPiece);
        }
    }
}

// On a fresh link, and on one whose module has ended a reply with its
// terminator before.
const std::string kFramedBefore = "input;0000\r";

// Every cut point of the reply, in two pieces and in three, shows what the
// reply in one read shows; nothing is decoded before the terminator. A piece
// that begins as a reply word might ("c" of a lower-case value, "counter"
// after its "c") is still the rest of the reply.
TEST_P(ReplyCutTest, AnyCutShowsWhatTheWholeReplyShows)
{
    const std::string &reply = GetParam().reply;
    const RecordingSink whole = decodedWhole(reply);
    ASSERT_FALSE(whole.calls.empty());

    for (const std::string &before : {std::string(), kFramedBefore}) {
        SCOPED_TRACE("after '" + before + "'");
        readEveryCut(before, reply, [&](const Reassembly &link, const std::vector<std::string> &beforeLastPiece) {
            EXPECT_TRUE(beforeLastPiece.empty());
            EXPECT_EQ(link.sink.calls, whole.calls);
            EXPECT_EQ(link.dropped, 0u);
            EXPECT_FALSE(link.assembler().isWaiting());
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReplyCutTest,
                         testing::Values(ReplyKind{"Output", "output;0A5F\r"}, ReplyKind{"Input", "input;05A0\r"},
                                         ReplyKind{"LowerCaseDigitsEndingInC", "output;0abc\r"},
                                         ReplyKind{"LowerCaseC", "input;0c0c\r"},
                                         ReplyKind{"OneCounter", "counter7;123456\r"},
                                         ReplyKind{"TwoDigitCounter", "counter11;77\n"},
                                         ReplyKind{"AllCounters", "counter;1;22;333;4;5;6;7;8;9;10;11;12\r"}),
                         cases::byName);

struct InterruptedCase : cases::Named
{
    std::string piece; // an unfinished reply, or line noise
    std::string reply; // the module's next whole reply
};

using NewReplyCutTest = cases::Test<InterruptedCase>;

// A piece waits for its terminator; the module's next reply comes instead,
// cut at every point, in two pieces and in three. The two are never decoded
// as one: the reply shows what it shows alone. From a module that has framed
// its replies the piece is dropped and counted; from one that never has, it
// shows as it stands first, as the quiet time would have shown it.
TEST_P(NewReplyCutTest, NewReplyIsNeverJoinedToTheWaitingPiece)
{
    const InterruptedCase &c = GetParam();
    const RecordingSink alone = decodedWhole(c.reply);
    RecordingSink pieceThenReply = decodedWhole(c.piece);
    protocol::Decode(c.reply, pieceThenReply);

    for (const bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "framed" : "not yet framed");
        readEveryCut((framed ? kFramedBefore : std::string()) + c.piece, c.reply,
                     [&](const Reassembly &link, const std::vector<std::string> &) {
                         EXPECT_EQ(link.sink.calls, framed ? alone.calls : pieceThenReply.calls);
                         EXPECT_EQ(link.dropped, framed ? c.piece.size() : 0u);
                         EXPECT_FALSE(link.assembler().isWaiting());
                     });
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, NewReplyCutTest,
    testing::Values(InterruptedCase{"OutputAfterOutput", "output;0FFF", "output;0ABC\r"},
                    InterruptedCase{"OutputAfterOutputStart", "output;01", "output;0123\r"},
                    InterruptedCase{"InputAfterCounters", "counter;1;2;3", "input;0800\r"},
                    // The new reply's "c" could be the piece's last digit until "o" follows.
                    InterruptedCase{"CounterAfterLowerCaseValue", "output;0ab", "counter7;5\r"},
                    InterruptedCase{"AllCountersAfterWordStart", "outp", "counter;1;2;3;4;5;6;7;8;9;10;11;12\r"},
                    // Noise ending in a word's start: the word begins with the reply.
                    InterruptedCase{"OutputAfterNoiseEndingInOu", "\x7f#;xou", "output;0005\r"},
                    InterruptedCase{"TwoDigitCounterAfterNoise", "$\xff;c", "counter11;77\n"}),
    cases::byName);

struct ReadsCase : cases::Named
{
    std::vector<std::string> reads; // after a framed reply
    std::vector<std::string> decoded;
    std::size_t dropped;
};

using PieceOrNewReplyTest = cases::Test<ReadsCase>;

// Bytes after a waiting piece that are only a reply word's start so far are
// neither: they wait with it until a byte tells. The word completed makes
// them a new reply from where their read began; another letter or a control
// byte makes them the piece's rest.
TEST_P(PieceOrNewReplyTest, DecidedOnceTheBytesTell)
{
    Reassembly link;
    link.read(kFramedBefore);
    link.decoded.clear();
    for (const std::string &read : GetParam().reads)
        link.read(read);
    EXPECT_EQ(link.decoded, GetParam().decoded);
    EXPECT_EQ(link.dropped, GetParam().dropped);
    EXPECT_FALSE(link.assembler().isWaiting());
}

INSTANTIATE_TEST_SUITE_P(
    Reads, PieceOrNewReplyTest,
    testing::Values(ReadsCase{"LastDigitCThenTerminator", {"output;0ab", "c", "\r"}, {"output;0abc\r"}, 0},
                    ReadsCase{"DigitCThenMoreDigits", {"output;0", "c", "ab\r"}, {"output;0cab\r"}, 0},
                    ReadsCase{"CThatBeginsACounter", {"output;0ab", "c", "ounter3;5\r"}, {"counter3;5\r"}, 10},
                    ReadsCase{"WordStartEndedByTerminator", {"output;0FFF", "out", "\r"}, {"output;0FFFout\r"}, 0},
                    ReadsCase{"WordStartThenOtherLetters", {"output;0", "ou", "x\r"}, {"output;0oux\r"}, 0},
                    ReadsCase{"WordCompletedOverThreeReads", {"output;0FFF", "ou", "tp", "ut;0ABC\r"},
                              {"output;0ABC\r"}, 11},
                    ReadsCase{"WordStartThenWholeWord", {"output;0FFF", "ou", "output;0ABC\r"}, {"output;0ABC\r"}, 13},
                    ReadsCase{"NewReplyThenItsOwnRest", {"output;0FFF", "output;0A", "BC\r"}, {"output;0ABC\r"}, 11},
                    ReadsCase{"NewReplyCutOffByAnother", {"output;0FFF", "input;08", "counter3;5\r"},
                              {"counter3;5\r"}, 19},
                    // A terminator first completes the piece, as it always did.
                    ReadsCase{"TerminatorBeforeTheNewReply", {"output;0FFF", "\routput;0ABC\r"},
                              {"output;0FFF\routput;0ABC\r"}, 0},
                    // The piece's own reads: only one that begins a word begins a reply.
                    ReadsCase{"PieceInManyReads", {"out", "put;", "0A", "BC\r"}, {"output;0ABC\r"}, 0}),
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
// each read shows as it stands, exactly as it would without reassembly. A
// read that begins the next reply gives up on the one before at once: it
// can no longer be completed.
TEST(ReplyAssemblyTest, PieceNothingCompletesIsDecodedAsItStandsOnceGivenUp)
{
    Reassembly link;
    link.read("output;0A5F");
    EXPECT_TRUE(link.sink.calls.empty());
    link.read("input;05");
    EXPECT_EQ(link.decoded, (std::vector<std::string>{"output;0A5F"}));
    link.read("A0");
    EXPECT_EQ(link.decoded.size(), 1u);
    EXPECT_TRUE(link.assembler().isWaiting());

    link.giveUp();
    EXPECT_EQ(link.decoded, (std::vector<std::string>{"output;0A5F", "input;05", "A0"}));
    RecordingSink separately;
    for (const char *read : {"output;0A5F", "input;05", "A0"})
        protocol::Decode(read, separately);
    EXPECT_EQ(link.sink.calls, separately.calls);
    EXPECT_EQ(link.dropped, 0u);
    EXPECT_FALSE(link.assembler().isWaiting());
}

TEST(ReplyAssemblyTest, TakeTellsWhenTheQuietTimeStartsAnew)
{
    ReplyAssembler assembler;
    std::vector<std::string> ready;
    const auto restarts = [&](std::string_view read) { return assembler.take(read, ready).restartsQuietTime; };
    EXPECT_TRUE(restarts("outp"));              // a piece starts waiting
    EXPECT_FALSE(restarts("ut;0"));             // the same piece waits on
    EXPECT_TRUE(restarts("input;0"));           // a new reply replaces it
    EXPECT_FALSE(restarts("001\r"));            // completed; nothing waits
    EXPECT_FALSE(restarts("output;0001\r"));    // nothing waits
    EXPECT_TRUE(restarts("outp"));              // a piece starts waiting
    EXPECT_FALSE(restarts("ut;"));              // the same piece waits on
    EXPECT_TRUE(restarts("0001\rinp"));         // completed; a new piece waits
    EXPECT_FALSE(restarts("ut;0002\r"));        // completed; nothing waits
    EXPECT_FALSE(assembler.isWaiting());
    // The replaced piece, from a module that has not framed a reply yet, read
    // by read as it stands.
    EXPECT_EQ(ready, (std::vector<std::string>{"outp", "ut;0", "input;0001\r", "output;0001\r", "output;0001\r",
                                               "input;0002\r"}));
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
