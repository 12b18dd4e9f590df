#pragma once

#include "Command.h"

#include <array>
#include <cstdint>

namespace sim {

using Counters = std::array<std::uint32_t, kChannels>;

// What the module holds: twelve outputs, twelve inputs (bit n is channel n)
// and twelve counters. Counters count rising input edges and wrap at 2^32.
class ModuleState
{
public:
    static constexpr std::uint16_t kChannelBits = 0x0FFF;

    std::uint16_t outputs() const { return m_outputs; }
    std::uint16_t inputs() const { return m_inputs; }
    const Counters &counters() const { return m_counters; }
    std::uint32_t counter(int channel) const; // throws std::out_of_range past channel 11

    void setOutputs(std::uint16_t outputs);
    // Outputs in mask take their bit from state; the others keep theirs.
    void switchOutputs(std::uint16_t mask, std::uint16_t state);

    // As the input terminals change: every rising edge counts.
    void setInputs(std::uint16_t inputs);

    void setCounter(int channel, std::uint32_t value); // throws std::out_of_range past channel 11
    void clearCounters();

private:
    std::uint16_t m_outputs = 0;
    std::uint16_t m_inputs = 0;
    Counters m_counters{};
};

} // namespace sim
