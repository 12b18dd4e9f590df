#pragma once

#include <array>
#include <cstdint>

namespace protocol {

// The module has twelve of each: outputs, inputs and counters, numbered 0 to
// 11 alike.
inline constexpr int kChannels = 12;

// Bit n of an output or input state belongs to channel n.
inline constexpr std::array<std::uint32_t, kChannels> ChannelBit = [] {
    std::array<std::uint32_t, kChannels> bits{};
    for (int n = 0; n < kChannels; ++n)
        bits[std::size_t(n)] = std::uint32_t{1} << n;
    return bits;
}();

} // namespace protocol
