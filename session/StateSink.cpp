/*
 * Collects the channel values that replies name, then merges them into a state held elsewhere.
 * Setters only overwrite m_named; applyTo() leaves it as it is, so applying it again to the same
 * state reports no change.
 */
#include "StateSink.h"

#include <cstddef>

namespace {

// An unnamed value leaves the held one alone. A first value counts as a change, since an empty
// optional differs from any value.
template<typename Value>
void apply(const std::optional<Value> &named, std::optional<Value> &held, std::optional<Value> &changed)
{
    if (!named || named == held)
        return;
    held = named;
    changed = named;
}

} // namespace

void StateSink::setOutput(int channel, bool on)
{
    m_named.outputs.at(std::size_t(channel)) = on;
}

void StateSink::setInput(int channel, bool on)
{
    m_named.inputs.at(std::size_t(channel)) = on;
}

void StateSink::setCounter(int channel, std::string_view text)
{
    m_named.counters.at(std::size_t(channel)) = std::string(text);
}

ModuleState StateSink::applyTo(ModuleState &state) const
{
    ModuleState changed;
    for (std::size_t n = 0; n < std::size_t(ModuleState::kChannels); ++n) {
        apply(m_named.outputs[n], state.outputs[n], changed.outputs[n]);
        apply(m_named.inputs[n], state.inputs[n], changed.inputs[n]);
        apply(m_named.counters[n], state.counters[n], changed.counters[n]);
    }
    return changed;
}
