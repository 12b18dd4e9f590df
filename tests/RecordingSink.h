#pragma once

#include "ReplySink.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Records what decoding does: the last state written to each box and field,
// and every call in order, so a test sees both the result and untouched rows.
class RecordingSink : public protocol::ReplySink
{
public:
    std::array<std::optional<bool>, 12> outputs;
    std::array<std::optional<bool>, 12> inputs;
    std::array<std::optional<std::string>, 12> counters;
    std::vector<std::string> calls;
    // Replies the decoder took, whatever they named.
    std::size_t replies = 0;

    void replyTaken() override { ++replies; }
    void setOutput(int channel, bool on) override
    {
        outputs.at(channel) = on;
        calls.push_back("output" + std::to_string(channel) + (on ? "=on" : "=off"));
    }
    void setInput(int channel, bool on) override
    {
        inputs.at(channel) = on;
        calls.push_back("input" + std::to_string(channel) + (on ? "=on" : "=off"));
    }
    void setCounter(int channel, std::string_view text) override
    {
        counters.at(channel) = std::string(text);
        calls.push_back("counter" + std::to_string(channel) + "=" + std::string(text));
    }

    // Bits of the boxes written, with unwritten boxes failing the comparison.
    static std::optional<unsigned> mask(const std::array<std::optional<bool>, 12> &boxes)
    {
        unsigned value = 0;
        for (int n = 0; n < 12; ++n) {
            if (!boxes[n])
                return std::nullopt;
            if (*boxes[n])
                value |= 1u << n;
        }
        return value;
    }
};
