/*
 * Holds each mask and counter to channels 0 to 11: both setters drop higher bits before storing,
 * and setInputs compares new inputs with the stored ones to count edges.
 */
#include "ModuleState.h"

namespace sim {

namespace {

std::size_t index(int channel)
{
    // A negative channel becomes huge and fails the bounds check of at().
    return static_cast<std::size_t>(channel);
}

} // namespace

std::uint32_t ModuleState::counter(int channel) const
{
    return m_counters.at(index(channel));
}

void ModuleState::setOutputs(std::uint16_t outputs)
{
    m_outputs = outputs & kChannelBits;
}

void ModuleState::switchOutputs(std::uint16_t mask, std::uint16_t state)
{
    // With outputs 0x0006, mask 0x0003 and state 0x0001, bit 2 stays and the result is 0x0005.
    setOutputs(static_cast<std::uint16_t>((m_outputs & ~mask) | (state & mask)));
}

void ModuleState::setInputs(std::uint16_t inputs)
{
    inputs &= kChannelBits;
    // Computed before m_inputs is replaced: going from 0x0001 to 0x0003 raises only bit 1, and
    // repeated inputs count nothing.
    const unsigned rising = inputs & ~m_inputs;
    for (int channel = 0; channel < kChannels; ++channel) {
        if (rising & (1u << channel))
            ++m_counters[index(channel)];
    }
    m_inputs = inputs;
}

void ModuleState::setCounter(int channel, std::uint32_t value)
{
    m_counters.at(index(channel)) = value;
}

void ModuleState::clearCounters()
{
    m_counters.fill(0);
}

} // namespace sim
