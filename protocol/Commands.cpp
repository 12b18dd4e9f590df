#include "Commands.h"

#include <stdexcept>
#include <utility>

namespace protocol {

namespace {

int checked(int channel)
{
    if (channel < 0 || channel >= kChannels)
        throw std::out_of_range("no such channel: " + std::to_string(channel));
    return channel;
}

// Puts a command's text together from its pieces: the fixed start, which
// ends in "?PW=", the password, then the rest. The password's place is where
// the start ends.
class TextBuilder
{
public:
    TextBuilder(std::string_view start, std::string_view channel, std::string_view password)
    {
        m_built.text.reserve(start.size() + channel.size() + PasswordField.size() + password.size() + 32);
        m_built.text += start;
        m_built.text += channel;
        m_built.text += PasswordField;
        m_built.passwordOffset = m_built.text.size();
        m_built.passwordLength = password.size();
        m_built.text += password;
    }

    TextBuilder &operator<<(std::string_view piece)
    {
        m_built.text += piece;
        return *this;
    }

    CommandText done() { return std::move(m_built); }

private:
    CommandText m_built;
};

std::string_view maskOf(int channel)
{
    return OutputMask[std::size_t(checked(channel))];
}

} // namespace

Command Command::readAll(Group group)
{
    switch (group) {
    case Group::Output:
        return {Action::ReadOutputs, 0, false};
    case Group::Input:
        return {Action::ReadInputs, 0, false};
    case Group::Counter:
        return {Action::ReadCounters, 0, false};
    }
    throw std::out_of_range("no such group");
}

Command Command::readCounter(int channel)
{
    return {Action::ReadCounter, checked(channel), false};
}

Command Command::clearCounter(int channel)
{
    return {Action::ClearCounter, checked(channel), false};
}

Command Command::switchOutput(int channel, bool on)
{
    return {Action::SwitchOutput, checked(channel), on};
}

bool Command::hasChannel() const
{
    return action == Action::ReadCounter || action == Action::ClearCounter || action == Action::SwitchOutput;
}

std::uint32_t Command::mask() const
{
    return action == Action::SwitchOutput ? ChannelBit[std::size_t(checked(channel))] : 0;
}

CommandText BuildCommand(const Command &command, std::string_view password)
{
    switch (command.action) {
    case Command::Action::ReadOutputs:
        return (TextBuilder("GET /output", {}, password) << "&").done();
    case Command::Action::ReadInputs:
        return (TextBuilder("GET /input", {}, password) << "&").done();
    case Command::Action::ReadCounters:
        return (TextBuilder("GET /counter", {}, password) << "&").done();
    case Command::Action::ClearCounters:
        return (TextBuilder("GET /counterclear", {}, password) << "&").done();
    case Command::Action::ReadCounter:
        return (TextBuilder("GET /counter", std::to_string(checked(command.channel)), password) << "&").done();
    case Command::Action::ClearCounter:
        return (TextBuilder("GET /counterclear", std::to_string(checked(command.channel)), password) << "&").done();
    case Command::Action::SwitchOutput: {
        const std::string_view mask = maskOf(command.channel);
        return (TextBuilder("GET /outputaccess", {}, password)
                << "&Mask=" << mask << "&State=" << (command.on ? mask : std::string_view("0000")) << "&")
            .done();
    }
    }
    throw std::out_of_range("no such command");
}

std::size_t PasswordOffset(std::string_view command)
{
    const auto field = command.find(PasswordField);
    return field == std::string_view::npos ? field : field + PasswordField.size();
}

std::string ReadAllOutputsCommand(std::string_view password)
{
    return BuildCommand(Command::readAll(Group::Output), password).text;
}

std::string ReadAllInputsCommand(std::string_view password)
{
    return BuildCommand(Command::readAll(Group::Input), password).text;
}

std::string ReadAllCountersCommand(std::string_view password)
{
    return BuildCommand(Command::readAll(Group::Counter), password).text;
}

std::string ClearAllCountersCommand(std::string_view password)
{
    return BuildCommand(Command::clearAllCounters(), password).text;
}

std::string ReadCounterCommand(int channel, std::string_view password)
{
    return BuildCommand(Command::readCounter(channel), password).text;
}

std::string ClearCounterCommand(int channel, std::string_view password)
{
    return BuildCommand(Command::clearCounter(channel), password).text;
}

std::string SwitchOutputOnCommand(int channel, std::string_view password)
{
    return BuildCommand(Command::switchOutput(channel, true), password).text;
}

std::string SwitchOutputOffCommand(int channel, std::string_view password)
{
    return BuildCommand(Command::switchOutput(channel, false), password).text;
}

std::string SwitchOutputCommand(int channel, bool on, std::string_view password)
{
    return BuildCommand(Command::switchOutput(channel, on), password).text;
}

} // namespace protocol
