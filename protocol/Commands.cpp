#include "Commands.h"

#include "Command.h"

namespace protocol {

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
