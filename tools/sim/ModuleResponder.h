#pragma once

#include "CommandFramer.h"
#include "ModuleState.h"
#include "Replies.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// One command and what became of it.
struct Exchange
{
    std::string command;   // as received, the password shown as "***"
    std::string reply;     // the bytes to send back, terminator included; empty when rejected
    std::string rejection; // why nothing goes back; empty when answered

    bool answered() const { return rejection.empty(); }
};

// The module's side of the conversation: takes the bytes of each read and
// tells what to send back. The state outlives links; a half-received command
// does not.
class ModuleResponder
{
public:
    // A console that never finishes a command must not grow the buffer
    // without bound.
    static constexpr std::size_t kReceiveLimit = 64 * 1024;

    ModuleResponder(std::string password, Terminator terminator);

    std::vector<Exchange> receive(std::string_view bytes);
    void startLink();

    // A module whose application hangs while its network stack runs on:
    // commands are still cut from the stream, so framing stays in step, but
    // none is carried out and none gets a reply. A switch or clear that
    // arrives meanwhile is lost, as the hung firmware never sees it.
    void setAnswering(bool answering) { m_answering = answering; }
    bool answering() const { return m_answering; }

    ModuleState &state() { return m_state; }
    const ModuleState &state() const { return m_state; }

    // Called with each command about to be carried out, before its reply is
    // made, so a caller can set the state the reply shows (the benchmark's
    // module changes its values per reply this way). Not called for commands
    // that are rejected or not answered.
    using BeforeAnswer = std::function<void(const Command &command)>;
    void setBeforeAnswer(BeforeAnswer beforeAnswer) { m_beforeAnswer = std::move(beforeAnswer); }

private:
    Exchange answer(const Frame &frame);
    std::string execute(const Command &command);

    CommandFramer m_framer;
    ModuleState m_state;
    Terminator m_terminator = Terminator::Cr;
    bool m_answering = true;
    BeforeAnswer m_beforeAnswer;
};

} // namespace sim
