#include "InputsDemo.h"

#include "Command.h"

namespace sim {

namespace {

// Uneven gaps make the chaser look busier than a single running light.
constexpr std::uint16_t kPattern = 0b0000'0011'0101;
constexpr std::uint16_t kAllChannels = (1u << kChannels) - 1;

} // namespace

std::uint16_t InputsDemo::next()
{
    m_step = (m_step + 1) % kChannels;
    const unsigned rotated = (unsigned{kPattern} << m_step) | (unsigned{kPattern} >> (kChannels - m_step));
    return static_cast<std::uint16_t>(rotated & kAllChannels);
}

} // namespace sim
