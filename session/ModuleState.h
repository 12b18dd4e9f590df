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

// The one walk over a state that every face takes: visit(group, channel,
// value) for each channel the state holds a value for, every output, then
// every input, then every counter, each from channel 0. The value is a bool
// for an output or an input, the counter's text (a std::string) for a
// counter.
template<typename Visit>
void forEachValue(const ModuleState &state, Visit &&visit)
{
    for (int n = 0; n < ModuleState::kChannels; ++n) {
        if (const auto &on = state.outputs[std::size_t(n)])
            visit(protocol::Group::Output, n, *on);
    }
    for (int n = 0; n < ModuleState::kChannels; ++n) {
        if (const auto &on = state.inputs[std::size_t(n)])
            visit(protocol::Group::Input, n, *on);
    }
    for (int n = 0; n < ModuleState::kChannels; ++n) {
        if (const auto &counter = state.counters[std::size_t(n)])
            visit(protocol::Group::Counter, n, *counter);
    }
}
