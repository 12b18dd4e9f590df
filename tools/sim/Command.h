#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

inline constexpr int kChannels = 12;

enum class CommandKind {
    ReadOutputs,
    ReadInputs,
    ReadCounters,
    ClearCounters,
    ReadCounter,
    ClearCounter,
    SwitchOutputs,
};

// One command the module understands, as the framer read it.
struct Command
{
    CommandKind kind = CommandKind::ReadOutputs;
    int channel = 0;         // ReadCounter and ClearCounter only
    std::uint16_t mask = 0;  // SwitchOutputs only
    std::uint16_t state = 0; // SwitchOutputs only

    friend bool operator==(const Command &, const Command &) = default;
};

// The command a request path names: "output", "counter7", "counterclear11"...
// Channels are decimal without leading zeros. The mask and state of
// "outputaccess" follow the password and are not part of the path.
std::optional<Command> commandForPath(std::string_view path);

} // namespace sim
