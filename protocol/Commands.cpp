/*
 * Builds the text of each module command from a fixed path, the password field and, for switching,
 * a mask and a state. The builders pass their pieces to join, which copies them unchanged, and
 * PasswordOffset finds the password again in the result. That works because no fixed path holds
 * PasswordField itself.
 */
#include "Commands.h"

#include <cassert>
#include <initializer_list>

namespace protocol {

namespace {

std::string join(std::initializer_list<std::string_view> pieces)
{
    // Adding up the sizes first lets the text be allocated once.
    std::size_t size = 0;
    for (auto piece : pieces)
        size += piece.size();
    std::string text;
    text.reserve(size);
    for (auto piece : pieces)
        text += piece;
    return text;
}

std::string_view mask(int channel)
{
    assert(channel >= 0 && channel < kChannels);
    // Where asserts are compiled out, at() still throws for a channel out of range; a negative one
    // becomes a huge index.
    return OutputMask.at(static_cast<std::size_t>(channel));
}

std::string decimal(int channel)
{
    assert(channel >= 0 && channel < kChannels);
    return std::to_string(channel);
}

} // namespace

std::size_t PasswordOffset(std::string_view command)
{
    const auto field = command.find(PasswordField);
    // npos is passed on as it is, since adding 4 would wrap it round to 3. In "GET
    // /output?PW=abc&" the field is at 11 and the password at 15.
    return field == std::string_view::npos ? field : field + PasswordField.size();
}

std::string ReadAllOutputsCommand(std::string_view password)
{
    return join({"GET /output", PasswordField, password, "&"});
}

std::string ReadAllInputsCommand(std::string_view password)
{
    return join({"GET /input", PasswordField, password, "&"});
}

std::string ReadAllCountersCommand(std::string_view password)
{
    return join({"GET /counter", PasswordField, password, "&"});
}

std::string ClearAllCountersCommand(std::string_view password)
{
    return join({"GET /counterclear", PasswordField, password, "&"});
}

std::string ReadCounterCommand(int channel, std::string_view password)
{
    return join({"GET /counter", decimal(channel), PasswordField, password, "&"});
}

std::string ClearCounterCommand(int channel, std::string_view password)
{
    return join({"GET /counterclear", decimal(channel), PasswordField, password, "&"});
}

std::string SwitchOutputOnCommand(int channel, std::string_view password)
{
    const auto m = mask(channel);
    // Mask selects the output and State repeats its bit to turn it on: channel 5 gives
    // "&Mask=0020&State=0020&".
    return join({"GET /outputaccess", PasswordField, password, "&Mask=", m, "&State=", m, "&"});
}

std::string SwitchOutputOffCommand(int channel, std::string_view password)
{
    return join({"GET /outputaccess", PasswordField, password, "&Mask=", mask(channel), "&State=0000&"});
}

std::string SwitchOutputCommand(int channel, bool on, std::string_view password)
{
    return on ? SwitchOutputOnCommand(channel, password) : SwitchOutputOffCommand(channel, password);
}

} // namespace protocol
