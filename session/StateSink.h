#pragma once

#include "ModuleState.h"
#include "ReplySink.h"

#include <cstddef>

// Takes the replies of one text from the module: how many there were, and
// what they named, each channel with its value, the last one where a channel
// is named twice.
class StateSink : public protocol::ReplySink
{
public:
    void replyTaken() override { ++m_replies; }
    void setOutput(int channel, bool on) override;
    void setInput(int channel, bool on) override;
    void setCounter(int channel, std::string_view text) override;

    // Those that named nothing, or could not be decoded, included.
    std::size_t replies() const { return m_replies; }
    const ModuleState &named() const { return m_named; }
    // Writes what was named into the state; returns what changed in it.
    ModuleState applyTo(ModuleState &state) const;

private:
    std::size_t m_replies = 0;
    ModuleState m_named;
};
