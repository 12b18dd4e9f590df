#include "ModeResponder.h"

namespace bench {

namespace {

// What a steady module shows: a few outputs and inputs on, counters that
// stand still.
constexpr std::uint16_t kSteadyBits = 0x0005;
constexpr std::uint32_t kSteadyCount = 7;

} // namespace

ModeResponder::ModeResponder(ReplyMode mode)
    : m_mode(mode)
    , m_responder(std::string(), sim::Terminator::Cr)
{
    m_responder.setBeforeAnswer([this](const sim::Command &command) { prepare(command); });
}

std::vector<sim::Exchange> ModeResponder::receive(std::string_view bytes)
{
    m_counts.bytesIn += bytes.size();
    auto exchanges = m_responder.receive(bytes);
    m_counts.commands += exchanges.size();
    for (const auto &exchange : exchanges)
        m_counts.unanswered += exchange.answered() ? 0 : 1;
    return exchanges;
}

// Changing: all twelve bits (Single: bit 0 alone) flip with every reply, the
// first one switching them on (the window starts with everything off).
std::uint16_t ModeResponder::switchedOn(std::uint64_t replyNumber) const
{
    if (m_mode == ReplyMode::Steady || m_mode == ReplyMode::OnRequest || m_mode == ReplyMode::OnRequestAll)
        return kSteadyBits;
    const std::uint16_t flipping = m_mode == ReplyMode::Single ? 0x0001 : sim::ModuleState::kChannelBits;
    return replyNumber % 2 == 1 ? flipping : 0;
}

void ModeResponder::prepare(const sim::Command &command)
{
    const bool changing = m_mode == ReplyMode::Changing || m_mode == ReplyMode::Single;
    auto &state = m_responder.state();
    switch (command.kind) {
    case sim::CommandKind::ReadOutputs:
        state.setOutputs(switchedOn(++m_counts.outputs));
        break;
    case sim::CommandKind::ReadInputs:
        // Rising inputs count on the state's counters; every counter read
        // below sets what it shows, so that never reaches a reply.
        state.setInputs(switchedOn(++m_counts.inputs));
        if (m_mode == ReplyMode::OnRequest || m_mode == ReplyMode::OnRequestAll) {
            // Every change asked for so far, each flipping input 0 once;
            // two asked for between replies cancel out.
            const std::uint64_t requested = m_changesRequested.load();
            const std::uint64_t flips = requested - m_changesMade;
            m_changesMade = requested;
            m_inputFlipped = m_inputFlipped != (flips % 2 == 1);
            const std::uint16_t flipping = m_mode == ReplyMode::OnRequestAll ? sim::ModuleState::kChannelBits : 0x0001;
            state.setInputs(std::uint16_t(kSteadyBits ^ (m_inputFlipped ? flipping : 0)));
        }
        break;
    case sim::CommandKind::ReadCounters: {
        ++m_counts.counters;
        // Changing: channel n shows base + n, base rising by one a reply.
        // Single: channel 0 alone rises.
        const std::uint32_t base = changing ? ++m_allSequence : kSteadyCount;
        for (int n = 0; n < sim::kChannels; ++n) {
            const bool still = m_mode == ReplyMode::Single && n > 0;
            state.setCounter(n, still ? kSteadyCount : base + std::uint32_t(n));
        }
        break;
    }
    case sim::CommandKind::ReadCounter:
        ++m_counts.counter;
        state.setCounter(command.channel,
                         changing ? ++m_counterSequence[std::size_t(command.channel)] : kSteadyCount);
        break;
    case sim::CommandKind::ClearCounters:
    case sim::CommandKind::ClearCounter:
    case sim::CommandKind::SwitchOutputs:
        ++m_counts.others;
        break;
    }
}

} // namespace bench
