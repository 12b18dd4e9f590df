#pragma once

#include "Channels.h"

#include <array>
#include <optional>
#include <string>

// The module's twelve outputs, twelve inputs and twelve counters as its
// replies told them. A channel holds nothing until a reply names it: not yet
// known is not off. A counter is kept as the text the module sent.
//
// The same value says what one text of replies named, or what changed: only
// the channels it concerns hold a value.
struct ModuleState
{
    static constexpr int kChannels = protocol::kChannels;

    std::array<std::optional<bool>, kChannels> outputs{};
    std::array<std::optional<bool>, kChannels> inputs{};
    std::array<std::optional<std::string>, kChannels> counters{};

    bool empty() const { return *this == ModuleState(); }
    bool operator==(const ModuleState &) const = default;
};
