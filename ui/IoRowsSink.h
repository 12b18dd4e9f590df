#pragma once

#include "Channels.h"
#include "ReplySink.h"

#include <array>

class QCheckBox;
class QLineEdit;

// Decoded replies land in the window's output boxes, input boxes and counter
// fields. Setting a box here sends nothing: only the operator switches.
class IoRowsSink : public protocol::ReplySink
{
public:
    using Boxes = std::array<QCheckBox *, protocol::kChannels>;
    using Fields = std::array<QLineEdit *, protocol::kChannels>;

    IoRowsSink(const Boxes &outputs, const Boxes &inputs, const Fields &counters);

    void setOutput(int channel, bool on) override;
    void setInput(int channel, bool on) override;
    void setCounter(int channel, std::string_view text) override;

private:
    const Boxes &m_outputs;
    const Boxes &m_inputs;
    const Fields &m_counters;
};
