// Modbus TCP's framing as the gateway reads a client's bytes: whole frames,
// frames cut anywhere, several in one read, and headers that cannot be
// Modbus TCP, which stop the stream.

#include "ModbusFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using protocol::mbap::encode;
using protocol::mbap::Frame;
using protocol::mbap::Framer;
using Fault = Framer::Fault;

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values)
        out += char(value);
    return out;
}

// A read of coils 0-11 at unit 1, transaction 0x1234.
const std::string kReadCoils = bytes({0x12, 0x34, 0, 0, 0, 6, 1, 0x01, 0, 0, 0, 12});
const Frame kReadCoilsFrame{0x1234, 1, bytes({0x01, 0, 0, 0, 12})};

TEST(ModbusFrames, EncodeWritesTheHeaderThenThePdu)
{
    EXPECT_EQ(encode(0x1234, 1, bytes({0x01, 0, 0, 0, 12})), kReadCoils);
    EXPECT_EQ(encode(0xFFFF, 255, bytes({0x81, 0x0B})), bytes({0xFF, 0xFF, 0, 0, 0, 3, 0xFF, 0x81, 0x0B}));
}

TEST(ModbusFrames, AWholeFrameIsTakenAndNothingKept)
{
    Framer framer;
    std::vector<Frame> frames;
    EXPECT_EQ(framer.take(kReadCoils, frames), Fault::None);
    EXPECT_EQ(frames, std::vector<Frame>{kReadCoilsFrame});
    EXPECT_EQ(framer.kept(), 0U);
}

// Every cut of two frames in a row, in two pieces and byte by byte: the
// same two frames, whatever the reads.
TEST(ModbusFrames, AFrameCutAnywhereIsKeptUntilItsLastPiece)
{
    const std::string two = kReadCoils + encode(7, 2, bytes({0x04, 0, 2, 0, 4}));
    const std::vector<Frame> expected{kReadCoilsFrame, {7, 2, bytes({0x04, 0, 2, 0, 4})}};
    for (std::size_t cut = 0; cut <= two.size(); ++cut) {
        Framer framer;
        std::vector<Frame> frames;
        EXPECT_EQ(framer.take(two.substr(0, cut), frames), Fault::None);
        EXPECT_EQ(framer.take(two.substr(cut), frames), Fault::None);
        EXPECT_EQ(frames, expected) << "cut at " << cut;
        EXPECT_EQ(framer.kept(), 0U);
    }
    Framer framer;
    std::vector<Frame> frames;
    for (char byte : two) {
        EXPECT_EQ(framer.take(std::string(1, byte), frames), Fault::None);
        EXPECT_LT(framer.kept(), protocol::mbap::kLongestFrame);
    }
    EXPECT_EQ(frames, expected);
}

TEST(ModbusFrames, TheLongestFrameIsTakenWhole)
{
    const std::string pdu(253, '\x10');
    Framer framer;
    std::vector<Frame> frames;
    EXPECT_EQ(framer.take(encode(1, 1, pdu), frames), Fault::None);
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].pdu, pdu);
}

// A header that cannot be Modbus TCP: told as soon as its field is in,
// the frames before it still taken, nothing after it.
TEST(ModbusFrames, ABadHeaderStopsTheStreamForGood)
{
    const struct
    {
        const char *name;
        std::string header;
        Fault fault;
    } cases[] = {
        {"protocol id 1", bytes({0, 1, 0, 1}), Fault::ProtocolId},
        {"protocol id 0x0100", bytes({0, 1, 1, 0}), Fault::ProtocolId},
        {"length 0", bytes({0, 1, 0, 0, 0, 0}), Fault::Length},
        {"length 1: a unit without a function code", bytes({0, 1, 0, 0, 0, 1}), Fault::Length},
        {"length 255", bytes({0, 1, 0, 0, 0, 255}), Fault::Length},
        {"length 0xFFFF", bytes({0, 1, 0, 0, 0xFF, 0xFF}), Fault::Length},
    };
    for (const auto &c : cases) {
        Framer framer;
        std::vector<Frame> frames;
        EXPECT_EQ(framer.take(kReadCoils + c.header, frames), c.fault) << c.name;
        EXPECT_EQ(frames, std::vector<Frame>{kReadCoilsFrame}) << c.name;
        EXPECT_EQ(framer.take(kReadCoils, frames), c.fault) << c.name;
        EXPECT_EQ(frames.size(), 1U) << c.name;
        EXPECT_EQ(framer.fault(), c.fault) << c.name;
    }
}

// A bad header whose first bytes came in an earlier read: nothing is kept
// once the stream has stopped, however much came with the rest of it.
TEST(ModbusFrames, ABadHeaderInPiecesKeepsNothing)
{
    Framer framer;
    std::vector<Frame> frames;
    EXPECT_EQ(framer.take(bytes({0, 1, 0, 0, 0}), frames), Fault::None);
    EXPECT_EQ(framer.kept(), 5U);
    EXPECT_EQ(framer.take(bytes({255}) + std::string(300, '\x10'), frames), Fault::Length);
    EXPECT_EQ(framer.kept(), 0U);
    EXPECT_TRUE(frames.empty());
}

TEST(ModbusFrames, TheShortestFrameIsAFunctionCodeAlone)
{
    Framer framer;
    std::vector<Frame> frames;
    EXPECT_EQ(framer.take(bytes({0, 9, 0, 0, 0, 2, 3, 0x07}), frames), Fault::None);
    EXPECT_EQ(frames, (std::vector<Frame>{{9, 3, bytes({0x07})}}));
}

// A flood of whole frames in one read is taken in one go; nothing is kept.
TEST(ModbusFrames, ManyFramesInOneReadAreAllTaken)
{
    std::string many;
    for (int n = 0; n < 1000; ++n)
        many += encode(std::uint16_t(n), 1, bytes({0x02, 0, 0, 0, 13}));
    Framer framer;
    std::vector<Frame> frames;
    EXPECT_EQ(framer.take(many, frames), Fault::None);
    ASSERT_EQ(frames.size(), 1000U);
    EXPECT_EQ(frames.back().transaction, 999);
    EXPECT_EQ(framer.kept(), 0U);
}

} // namespace
