// The simulated module's inputs and counters: counters count rising input
// edges, and the inputs demo keeps them busy.

#include "Channels.h"
#include "InputsDemo.h"
#include "ModuleState.h"
#include "NamedCases.h"

#include <gtest/gtest.h>

#include <bitset>
#include <ostream>

namespace {

using sim::kChannels;
using sim::ModuleState;

// The simulator keeps its own channel count, an independent check of the
// console's; the two must name the same module.
TEST(SimulatorChannelsTest, AgreeWithTheConsoles)
{
    EXPECT_EQ(sim::kChannels, protocol::kChannels);
    ModuleState state;
    for (int n = 0; n < kChannels; ++n) {
        // The inputs all go low first so that the next call is a rising edge for its bit. Each bit
        // rises once in the loop, so its counter must be exactly 1.
        state.setInputs(0);
        state.setInputs(std::uint16_t(protocol::ChannelBit[std::size_t(n)]));
        EXPECT_EQ(state.counter(n), 1u) << "the bit of input " << n << " is another channel's";
    }
}

struct EdgeCase : cases::Named
{
    unsigned before;
    unsigned after;
    unsigned counted; // the channels whose counter goes up by one
};

using RisingEdgeTest = cases::Test<EdgeCase>;

TEST_P(RisingEdgeTest, OnlyRisingEdgesCount)
{
    const auto &param = GetParam();
    ModuleState state;
    // This call can count edges itself: 0x005 puts counters 0 and 2 at 1. The snapshot is
    // therefore taken after it, and only the second setInputs() is measured.
    state.setInputs(static_cast<std::uint16_t>(param.before));
    const auto countsBefore = state.counters();
    state.setInputs(static_cast<std::uint16_t>(param.after));
    EXPECT_EQ(state.inputs(), param.after & ModuleState::kChannelBits);
    for (int channel = 0; channel < kChannels; ++channel) {
        // Gives 1 for a channel expected to count, else 0: for 0x800, channel 11 gets 0x800 >> 11
        // = 1.
        const std::uint32_t step = (param.counted >> channel) & 1u;
        EXPECT_EQ(state.counter(channel), countsBefore[channel] + step) << "channel " << channel;
    }
}

// Expected counts are after & ~before within bits 0 to 11, as 0xFFF & ~0x7FF = 0x800 for
// LastRises.
INSTANTIATE_TEST_SUITE_P(
    Edges, RisingEdgeTest,
    testing::Values(EdgeCase{"TwoRise", 0x000, 0x005, 0x005}, EdgeCase{"HighStaysHigh", 0x005, 0x005, 0x000},
                    EdgeCase{"TwoFall", 0x005, 0x000, 0x000}, EdgeCase{"FourFallFourRise", 0x00F, 0x0F0, 0x0F0},
                    EdgeCase{"FourRiseBesideHighOnes", 0x0F0, 0x0FF, 0x00F}, EdgeCase{"AllRise", 0x000, 0xFFF, 0xFFF},
                    EdgeCase{"LastRises", 0x7FF, 0xFFF, 0x800},
                    // No inputs above 11, so nothing there counts.
                    EdgeCase{"NoneAboveEleven", 0x000, 0xF000, 0x000}),
    cases::byName);

TEST(CounterTest, CountsPulsesAndWrapsAtTwoToTheThirtyTwo)
{
    ModuleState state;
    for (int pulse = 0; pulse < 3; ++pulse) {
        state.setInputs(0x400);
        state.setInputs(0x000);
    }
    EXPECT_EQ(state.counter(10), 3u);

    // The loop left the input low, so the next call is a rising edge and 4294967295 + 1 wraps to
    // 0.
    state.setCounter(10, 4294967295u);
    state.setInputs(0x400);
    EXPECT_EQ(state.counter(10), 0u);
}

TEST(CounterTest, ChannelsOutsideZeroToElevenAreRefused)
{
    ModuleState state;
    EXPECT_THROW(state.setCounter(12, 1), std::out_of_range);
    EXPECT_THROW(state.setCounter(-1, 1), std::out_of_range);
    EXPECT_THROW(static_cast<void>(state.counter(12)), std::out_of_range);
}

TEST(InputsDemoTest, EveryStepChangesTheInputsAndEveryInputRisesWithinTwelveSteps)
{
    sim::InputsDemo demo;
    // Starting from 0 means the first step must already raise an input.
    std::uint16_t previous = 0;
    std::bitset<kChannels> rose;
    for (int step = 0; step < kChannels; ++step) {
        const std::uint16_t inputs = demo.next();
        EXPECT_EQ(inputs & ~ModuleState::kChannelBits, 0) << "step " << step;
        EXPECT_NE(inputs, previous) << "step " << step;
        // ~previous is widened to int and has its high bits set; the & with the 16-bit inputs
        // clears them, so just the newly raised bits reach the set.
        rose |= std::bitset<kChannels>(inputs & ~previous);
        previous = inputs;
    }
    EXPECT_TRUE(rose.all()) << rose;
}

} // namespace
