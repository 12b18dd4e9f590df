/*
 * Answers the bytes of a link as the module would. receive() feeds them to the framer, and each
 * frame cut becomes one Exchange, in order of arrival: answer() rejects it with a reason or has
 * execute() act on m_state and build the reply.
 */
#include "ModuleResponder.h"

namespace sim {

ModuleResponder::ModuleResponder(std::string password, Terminator terminator)
    : m_framer(std::move(password))
    , m_terminator(terminator)
{
}

void ModuleResponder::startLink()
{
    // Otherwise the rest of a command from the old link would be joined to the first bytes of the
    // new one.
    m_framer.clear();
}

std::vector<Exchange> ModuleResponder::receive(std::string_view bytes)
{
    std::vector<Exchange> exchanges;
    // In slices, so one huge read full of commands is not taken for overflow.
    while (!bytes.empty()) {
        const auto slice = bytes.substr(0, kReceiveLimit);
        bytes.remove_prefix(slice.size());
        m_framer.append(slice);
        // Complete commands are drained before the size is checked, so only an unfinished
        // remainder counts towards the limit; exactly 65536 bytes are still kept.
        while (const auto frame = m_framer.next())
            exchanges.push_back(answer(*frame));
        if (m_framer.buffered() > kReceiveLimit) {
            // The content is not shown: it may hold the password.
            exchanges.push_back({"<" + std::to_string(m_framer.buffered()) + " bytes>", {},
                                 "no complete command within 64 KiB; receive buffer dropped"});
            m_framer.clear();
        }
    }
    return exchanges;
}

Exchange ModuleResponder::answer(const Frame &frame)
{
    switch (frame.verdict) {
    case Frame::Verdict::Command:
        // Tested ahead of the callback and execute(), so a command that gets no answer changes
        // nothing.
        if (!m_answering)
            return {frame.shown, {}, "not answering"};
        if (m_beforeAnswer)
            m_beforeAnswer(frame.command);
        return {frame.shown, execute(frame.command) + terminatorByte(m_terminator), {}};
    case Frame::Verdict::WrongPassword:
        return {frame.shown, {}, "wrong password"};
    case Frame::Verdict::UnknownCommand:
        return {frame.shown, {}, "unknown command"};
    case Frame::Verdict::Malformed:
        break;
    }
    return {frame.shown, {}, "malformed command"};
}

std::string ModuleResponder::execute(const Command &command)
{
    switch (command.kind) {
    case CommandKind::ReadOutputs:
        return outputsReply(m_state.outputs());
    case CommandKind::ReadInputs:
        return inputsReply(m_state.inputs());
    case CommandKind::ClearCounters:
        // Clearing comes before the shared return, so the reply already shows the cleared
        // counters; the single-counter case below works the same way.
        m_state.clearCounters();
        [[fallthrough]];
    case CommandKind::ReadCounters:
        return countersReply(m_state.counters());
    case CommandKind::ClearCounter:
        m_state.setCounter(command.channel, 0);
        [[fallthrough]];
    case CommandKind::ReadCounter:
        return counterReply(command.channel, m_state.counter(command.channel));
    case CommandKind::SwitchOutputs:
        // The reply is read back from the state after switching, not built from the command's own
        // mask and state.
        m_state.switchOutputs(command.mask, command.state);
        return outputsReply(m_state.outputs());
    }
    return {};
}

} // namespace sim
