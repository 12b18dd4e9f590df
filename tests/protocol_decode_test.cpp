#include "IntConversion.h"
#include "NamedCases.h"
#include "RecordingSink.h"
#include "ReplyDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using protocol::ConversionError;
using protocol::Decode;
using protocol::HexStrToInt;

struct StateCase : cases::Known<std::string>
{
    std::optional<unsigned> outputs;
    std::optional<unsigned> inputs;
};

using DecodeStateTest = cases::Test<StateCase>;

TEST_P(DecodeStateTest, SetsAllTwelveBoxes)
{
    RecordingSink sink;
    Decode(GetParam().input, sink);
    EXPECT_EQ(RecordingSink::mask(sink.outputs), GetParam().outputs);
    EXPECT_EQ(RecordingSink::mask(sink.inputs), GetParam().inputs);
    for (const auto &counter : sink.counters)
        EXPECT_FALSE(counter);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DecodeStateTest,
    testing::Values(
        StateCase{"output;0FFF\r", 0xFFF, std::nullopt},
        StateCase{"output;0001\r", 0x001, std::nullopt},
        StateCase{"input;0800\r", std::nullopt, 0x800},
        StateCase{"output;0a5f\r", 0xA5F, std::nullopt},
        StateCase{"output;FFFF\r", 0xFFF, std::nullopt},
        StateCase{"output;\r", 0x000, std::nullopt},
        // Without a terminator the last digit is taken for one.
        StateCase{"output;0FFF", 0x0FF, std::nullopt},
        // Any byte may be the terminator, a printable one included.
        StateCase{"output;0020x", 0x020, std::nullopt},
        // Only the first letter and the first ";" count.
        StateCase{"oops;0003\r", 0x003, std::nullopt},
        // No ";": the value runs from the first character, "o" being 0x18.
        StateCase{"o\r", 0x018, std::nullopt},
        // Two-byte line end: the second byte is an empty reply of its own.
        StateCase{"output;0FFF\r\n", 0xFFF, std::nullopt},
        // Joined replies each decode, whatever their terminators.
        StateCase{"output;0005\rinput;0A00\r", 0x005, 0xA00},
        StateCase{"input;0001\0output;0002\n"s, 0x002, 0x001},
        StateCase{"output;0001\routput;0002\r", 0x002, std::nullopt}));

struct CounterCase : cases::Known<std::string>
{
    std::vector<std::string> calls;
};

using DecodeCounterTest = cases::Test<CounterCase>;

TEST_P(DecodeCounterTest, SetsExactlyTheseFields)
{
    RecordingSink sink;
    Decode(GetParam().input, sink);
    EXPECT_EQ(sink.calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DecodeCounterTest,
    testing::Values(
        CounterCase{"counter3;1234\r", {"counter3=1234"}},
        CounterCase{"counter11;77\r", {"counter11=77"}},
        CounterCase{"counter0;\r", {"counter0="}},
        // Values are shown as received, not as numbers.
        CounterCase{"counter7;00ab \r", {"counter7=00ab "}},
        // Only the position of ";" decides; the letters are not compared.
        CounterCase{"cabbage5;9\r", {"counter5=9"}},
        CounterCase{"counter;1;2;3;4;5;6;7;8;9;10;11;12\r",
                    {"counter0=1", "counter1=2", "counter2=3", "counter3=4", "counter4=5", "counter5=6",
                     "counter6=7", "counter7=8", "counter8=9", "counter9=10", "counter10=11", "counter11=12"}},
        CounterCase{"counter;a;b;c\r",
                    {"counter0=a", "counter1=b", "counter2=", "counter3=", "counter4=", "counter5=", "counter6=",
                     "counter7=", "counter8=", "counter9=", "counter10=", "counter11=c"}},
        CounterCase{"counter;\r",
                    {"counter0=", "counter1=", "counter2=", "counter3=", "counter4=", "counter5=", "counter6=",
                     "counter7=", "counter8=", "counter9=", "counter10=", "counter11="}},
        // First ";" at 7 or at 11 and beyond: nothing.
        CounterCase{"counte;1\r", {}},
        CounterCase{"counter123;5\r", {}},
        CounterCase{"counter\r", {}},
        // Index out of range converts but changes nothing and raises nothing.
        CounterCase{"counter12;5\r", {}},
        CounterCase{"counter-1;5\r", {}},
        CounterCase{"counter$B;5\r", {"counter11=5"}},
        // Any other first character, an upper-case one included, is ignored.
        CounterCase{"Output;0FFF\r", {}},
        CounterCase{"x;1\r", {}},
        // Nothing read, nothing done.
        CounterCase{"", {}},
        CounterCase{"\r\n\0"s, {}},
        // A tick's three replies in one read.
        CounterCase{"counter2;5\rcounter10;6\r", {"counter2=5", "counter10=6"}}));

TEST(DecodeTest, CounterIndexThatIsNoIntegerRaisesAndChangesNothing)
{
    RecordingSink sink;
    try {
        Decode("counterA;5\r", sink);
        FAIL() << "no error raised";
    } catch (const ConversionError &error) {
        EXPECT_STREQ(error.what(), "'A' ist kein g\u00fcltiger Integerwert");
    }
    EXPECT_TRUE(sink.calls.empty());
}

TEST(DecodeTest, BadCounterReplyDoesNotCostTheOthersInTheRead)
{
    RecordingSink sink;
    EXPECT_THROW(Decode("output;0001\rcounter1x;5\rinput;0002\r", sink), ConversionError);
    EXPECT_EQ(RecordingSink::mask(sink.outputs), 0x001u);
    EXPECT_EQ(RecordingSink::mask(sink.inputs), 0x002u);
    for (const auto &counter : sink.counters)
        EXPECT_FALSE(counter);
    // The reply that raised was taken as a reply too.
    EXPECT_EQ(sink.replies, 3u);
}

// Replies, not reads, are what the link statistics count: the sink hears of
// each reply the text is taken for, one per control byte and one more for
// text after the last, whether it names anything or not.
TEST(DecodeTest, TellsTheSinkOfEachReplyItTakes)
{
    const struct
    {
        std::string read;
        std::size_t replies;
    } cases[] = {
        {"", 0},
        {"output;0FFF\r", 1},
        {"output;0FFF", 1},
        {"output;0FFF\rinput;0800\rcounter;0;1;2;3;4;5;6;7;8;9;10;11\r", 3},
        {"output;0FFF\rinput;08", 2},
        {"\r", 1},
        // Replies that name nothing count all the same.
        {"x;1\rOutput;0FFF\r\n", 3},
        {"\r\n\0"s, 3},
    };
    for (const auto &c : cases) {
        RecordingSink sink;
        Decode(c.read, sink);
        EXPECT_EQ(sink.replies, c.replies) << c.read;
    }
}

TEST(DecodeTest, OutputsAreWrittenInChannelOrder)
{
    RecordingSink sink;
    Decode("output;0800\r", sink);
    ASSERT_EQ(sink.calls.size(), 12u);
    EXPECT_EQ(sink.calls.front(), "output0=off");
    EXPECT_EQ(sink.calls.back(), "output11=on");
}

struct HexCase : cases::Known<std::string>
{
    std::uint32_t value;
};

using HexStrToIntTest = cases::Test<HexCase>;

TEST_P(HexStrToIntTest, Value)
{
    EXPECT_EQ(HexStrToInt(GetParam().input), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HexStrToIntTest,
    testing::Values(HexCase{"", 0}, HexCase{"0", 0}, HexCase{"0FFF", 0xFFF}, HexCase{"0a5f", 0xA5F},
                    HexCase{"ffffffff", 0xFFFFFFFF},
                    // "G" is 16 and spills into the next digit's bits.
                    HexCase{"G", 0x10}, HexCase{"1G", 0x10 | 0x10},
                    // Digits beyond eight wrap round onto the low bits.
                    HexCase{"100000001", 0x1},
                    // A character below "0" gives a huge digit that floods the bits above it.
                    HexCase{"/", 0xFFFFFFFF}, HexCase{"/0", 0xFFFFFFF0},
                    // Characters between "9" and "A" count from 3 up.
                    HexCase{":", 3}, HexCase{"z", 35}, HexCase{" 1", 0xFFFFFF01}));

} // namespace
