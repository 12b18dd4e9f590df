#pragma once

#include "Channels.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace protocol {

// What a command asks of the module, as a value: whoever asks for it (the
// window, polling, a face) says what it does and on which channel, and its
// text is made only when it goes, with the password as it stands then.
struct Command
{
    enum class Action {
        ReadOutputs,   // every output
        ReadInputs,    // every input
        ReadCounters,  // every counter
        ClearCounters, // every counter set to zero
        ReadCounter,   // one counter
        ClearCounter,  // one counter set to zero
        SwitchOutput,  // one output on or off
    };

    Action action = Action::ReadOutputs;
    int channel = 0; // 0 to 11 where the action concerns one channel; 0 otherwise
    bool on = false; // SwitchOutput only

    // A channel outside 0 to 11 throws std::out_of_range: no command of
    // that kind can then be made.
    static Command readAll(Group group);
    static Command clearAllCounters() { return {Action::ClearCounters, 0, false}; }
    static Command readCounter(int channel);
    static Command clearCounter(int channel);
    static Command switchOutput(int channel, bool on);

    // ReadCounter, ClearCounter and SwitchOutput concern one channel.
    bool hasChannel() const;
    // The output's bit in a switch command's mask (ChannelBit); 0 for any other.
    std::uint32_t mask() const;

    bool operator==(const Command &) const = default;
};

// A command's text as it goes to the module, and where the password stands
// in it: passwordLength bytes from passwordOffset. The place is known as the
// text is made, never searched for afterwards: the password may hold "?PW=",
// "&" or nothing at all.
struct CommandText
{
    std::string text;
    std::size_t passwordOffset = 0;
    std::size_t passwordLength = 0;
};

// The text of the command with this password, verbatim: the module compares
// it byte for byte and knows no escaping. Each text is one line shaped like
// an HTTP GET request line, without protocol version or line end: a fixed
// start ending in "?PW=", the password, the rest, ending in "&". A channel
// outside 0 to 11 throws std::out_of_range.
CommandText BuildCommand(const Command &command, std::string_view password);

} // namespace protocol
