#pragma once

#include "ModuleState.h"
#include "ReplySink.h"

// Takes the replies of one text from the module: what they named, each
// channel with its value, the last one where a channel is named twice.
class StateSink : public protocol::ReplySink
{
public:
    void setOutput(int channel, bool on) override;
    void setInput(int channel, bool on) override;
    void setCounter(int channel, std::string_view text) override;

    const ModuleState &named() const { return m_named; }
    // Writes what was named into the state; returns what changed in it.
    ModuleState applyTo(ModuleState &state) const;

private:
    ModuleState m_named;
};
