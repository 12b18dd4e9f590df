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

// The three kinds of channel, each a group the module reads whole: what
// polling chooses, and what a face names a channel by (a topic's level, a
// watch line's kind).
enum class Group { Output, Input, Counter };
inline constexpr std::array<Group, 3> kGroups = {Group::Output, Group::Input, Group::Counter};

} // namespace protocol
