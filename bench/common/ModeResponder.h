#pragma once

#include "ModuleResponder.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

namespace bench {

// What the module puts in its replies.
enum class ReplyMode {
    // Every reply differs from the one before it of its kind in every
    // channel, so every reply the console decodes toggles all twelve boxes or
    // changes all twelve fields (the most the window can have to repaint).
    Changing,
    // Every reply differs from the one before it in channel 0 only: each
    // decoded reply still shows as one toggled box or one changed field,
    // with the least to repaint.
    Single,
    // The same values every time: after the first reply nothing on the
    // window changes, as with a module whose terminals stand still.
    Steady,
    // Steady, except that input 0 flips once for each change asked for with
    // requestChange(), in the first input reply made after the request: the
    // module whose terminal changes at a moment the benchmark chooses.
    OnRequest,
    // OnRequest, but all twelve inputs flip with each change asked for: a
    // module whose every input changes at the benchmark's moment.
    OnRequestAll,
};

struct ModuleCounts
{
    std::uint64_t commands = 0;   // commands cut from the stream
    std::uint64_t outputs = 0;    // "output" replies sent to reads
    std::uint64_t inputs = 0;     // "input" replies sent
    std::uint64_t counters = 0;   // "counter" (all twelve) replies sent to reads
    std::uint64_t counter = 0;    // "counterN" replies sent to reads
    std::uint64_t others = 0;     // replies to switches and clears (the benchmarks send none)
    std::uint64_t unanswered = 0; // commands refused: malformed, unknown, wrong password
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;

    std::uint64_t replies() const { return outputs + inputs + counters + counter + others; }
};

// The simulated module's responder with the values of a ReplyMode: before
// each read command is answered, the mode's values for that reply go into the
// responder's state; the reply itself is the responder's. Switches and clears
// are carried out as the module does. The password is the console's default,
// empty.
class ModeResponder
{
public:
    explicit ModeResponder(ReplyMode mode);
    ModeResponder(const ModeResponder &) = delete;
    ModeResponder &operator=(const ModeResponder &) = delete;

    // Each command cut from the bytes, with its reply (terminator included)
    // or why it has none.
    std::vector<sim::Exchange> receive(std::string_view bytes);

    void countSent(std::size_t bytes) { m_counts.bytesOut += bytes; }

    // OnRequest: flips input 0 (OnRequestAll: every input) in the next
    // input reply. Any thread.
    void requestChange() { m_changesRequested.fetch_add(1); }

    const ModuleCounts &counts() const { return m_counts; }

private:
    void prepare(const sim::Command &command);
    std::uint16_t switchedOn(std::uint64_t replyNumber) const;

    ReplyMode m_mode;
    sim::ModuleResponder m_responder;
    ModuleCounts m_counts;
    std::array<std::uint32_t, sim::kChannels> m_counterSequence{};
    std::uint32_t m_allSequence = 0;
    std::atomic<std::uint64_t> m_changesRequested{0};
    std::uint64_t m_changesMade = 0;
    bool m_inputFlipped = false;
};

} // namespace bench
