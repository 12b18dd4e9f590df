#pragma once

#include "Channels.h"

#include <array>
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

// Where the password begins in a text that holds a command of ours: right
// after the first "?PW=", where every command's fixed start ends. For a text
// that comes without its CommandText (one typed or kept elsewhere); what the
// program sends knows the place as it is built (BuildCommand). npos for a
// text without "?PW=".
std::size_t PasswordOffset(std::string_view command);

// The texts of BuildCommand (Command.h), for whoever needs only the text (the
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
