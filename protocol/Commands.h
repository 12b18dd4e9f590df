#pragma once

#include "Channels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace protocol {

// Entry n is ChannelBit[n] as four hexadecimal digits: the bit of output n in
// a switch command.
inline constexpr std::array<std::string_view, kChannels> OutputMask = {
    "0001", "0002", "0004", "0008", "0010", "0020",
    "0040", "0080", "0100", "0200", "0400", "0800",
};

namespace detail {
constexpr bool masksSpellChannelBits()
{
    for (int n = 0; n < kChannels; ++n) {
        std::uint32_t value = 0;
        for (char digit : OutputMask[std::size_t(n)])
            value = value * 16 + std::uint32_t(digit <= '9' ? digit - '0' : digit - 'A' + 10);
        if (value != ChannelBit[std::size_t(n)])
            return false;
    }
    return true;
}
} // namespace detail
static_assert(detail::masksSpellChannelBits(), "OutputMask must spell ChannelBit in hexadecimal");

// What stands right before the password in every command.
inline constexpr std::string_view PasswordField = "?PW=";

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
    static constexpr Command readAll(Group group)
    {
        return {group == Group::Output  ? Action::ReadOutputs
                : group == Group::Input ? Action::ReadInputs
                                        : Action::ReadCounters,
                0, false};
    }
    static constexpr Command clearAllCounters() { return {Action::ClearCounters, 0, false}; }
    static constexpr Command readCounter(int channel) { return {Action::ReadCounter, checked(channel), false}; }
    static constexpr Command clearCounter(int channel) { return {Action::ClearCounter, checked(channel), false}; }
    static constexpr Command switchOutput(int channel, bool on) { return {Action::SwitchOutput, checked(channel), on}; }

    // ReadCounter, ClearCounter and SwitchOutput concern one channel.
    constexpr bool hasChannel() const
    {
        return action == Action::ReadCounter || action == Action::ClearCounter || action == Action::SwitchOutput;
    }
    // The output's bit in a switch command's mask (ChannelBit); 0 for any other.
    constexpr std::uint32_t mask() const
    {
        return action == Action::SwitchOutput ? ChannelBit[std::size_t(checked(channel))] : 0;
    }

    bool operator==(const Command &) const = default;

private:
    static constexpr int checked(int channel)
    {
        if (channel < 0 || channel >= kChannels)
            throw std::out_of_range("no such channel");
        return channel;
    }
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

// Where the password begins in a text that holds a command of ours: right
// after the first "?PW=", where every command's fixed start ends. For a text
// that comes without its CommandText (one typed or kept elsewhere); what the
// program sends knows the place as it is built (BuildCommand). npos for a
// text without "?PW=".
std::size_t PasswordOffset(std::string_view command);

// The texts of BuildCommand, for whoever needs only the text (the
// simulated module's tests, benchmarks). Channels are 0 to 11; another
// throws std::out_of_range.
std::string ReadAllOutputsCommand(std::string_view password);
std::string ReadAllInputsCommand(std::string_view password);
std::string ReadAllCountersCommand(std::string_view password);
std::string ClearAllCountersCommand(std::string_view password);
std::string ReadCounterCommand(int channel, std::string_view password);
std::string ClearCounterCommand(int channel, std::string_view password);
std::string SwitchOutputOnCommand(int channel, std::string_view password);
std::string SwitchOutputOffCommand(int channel, std::string_view password);

// On or off by the state the output box shows.
std::string SwitchOutputCommand(int channel, bool on, std::string_view password);

} // namespace protocol
