#pragma once

#include "Command.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// One piece cut from the byte stream: a command to answer, or text to refuse.
struct Frame
{
    enum class Verdict {
        Command,        // answer it
        WrongPassword,  // well-formed, but not our password
        UnknownCommand, // well-formed, but a path the module does not know
        Malformed,      // not a command at all
    };

    Verdict verdict = Verdict::Malformed;
    Command command;   // only for Verdict::Command
    std::string shown; // the received text, its password shown as "***"
};

// Cuts the console's byte stream into commands.
//
// Commands have no line end and arrive joined or split at any byte, so a
// command is cut only once its whole form is buffered: "GET /path?PW=pw&",
// and for "outputaccess" also "Mask=mmmm&State=ssss&". The console inserts the
// password verbatim, "&" and all, so the configured password is tried first;
// any other password runs to the next "&". Text that is not a command is cut
// up to the next "GET " or, failing that, through the last "&" buffered.
class CommandFramer
{
public:
    explicit CommandFramer(std::string password);

    void append(std::string_view bytes);

    // The next piece, or nothing until more bytes arrive.
    std::optional<Frame> next();

    std::size_t buffered() const { return m_buffer.size() - m_consumed; }
    void clear();

private:
    std::string_view pending() const;
    void consume(std::size_t count);
    std::optional<Frame> takeMalformed(std::size_t deviation);

    std::string m_password;
    std::string m_buffer;
    std::size_t m_consumed = 0; // bytes at the front of m_buffer already cut
};

} // namespace sim
