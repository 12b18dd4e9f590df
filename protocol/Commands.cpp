/*
 * Turns a Command and a password into the line of text sent to the module. BuildCommand picks the
 * fixed pieces by action, and join puts them around the password and notes where it stands. The
 * functions named after single commands make a Command, pass it through BuildCommand and keep only
 * the text. Nothing is stored between calls, and a bad channel throws before any text is returned.
 */
#include "Commands.h"

#include <charconv>
#include <initializer_list>
#include <stdexcept>

namespace protocol {

namespace {

// Returns the channel so that the check can sit inside an expression. Command's fields are public,
// so one filled in by hand can carry a channel its factories would have refused.
int checked(int channel)
{
    if (channel < 0 || channel >= kChannels)
        throw std::out_of_range("no such channel: " + std::to_string(channel));
    return channel;
}

// A command's text from its pieces: the fixed start, which ends in "?PW=",
// the password, then the rest. The password's place is where the start ends.
CommandText join(std::initializer_list<std::string_view> start, std::string_view password,
                 std::initializer_list<std::string_view> rest)
{
    std::size_t size = password.size();
    for (const auto pieces : {start, rest})
        for (const std::string_view piece : pieces)
            size += piece.size();
    CommandText built;
    built.text.reserve(size);
    for (const std::string_view piece : start)
        built.text += piece;
    // Must be read before the password is appended. For ReadOutputs with password "abc" the start
    // is "GET /output?PW=", so the offset is 15 and the length 3.
    built.passwordOffset = built.text.size();
    built.passwordLength = password.size();
    built.text += password;
    for (const std::string_view piece : rest)
        built.text += piece;
    return built;
}

// A channel in decimal, as the module's counter commands name it.
class Decimal
{
public:
    // The checked channel has at most two digits, so to_chars cannot run out of room. m_digits
    // must stay declared before m_end: otherwise its zeroing would run after the digits are
    // written and wipe them.
    explicit Decimal(int channel)
        : m_end(std::to_chars(m_digits.data(), m_digits.data() + m_digits.size(), checked(channel)).ptr)
    {
    }
    // The view points into this object; the temporaries in BuildCommand last until join has copied
    // the digits.
    operator std::string_view() const { return {m_digits.data(), std::size_t(m_end - m_digits.data())}; }

private:
    std::array<char, 4> m_digits{};
    char *m_end = nullptr;
};

std::string_view maskOf(int channel)
{
    return OutputMask[std::size_t(checked(channel))];
}

} // namespace

CommandText BuildCommand(const Command &command, std::string_view password)
{
    using Action = Command::Action;
    switch (command.action) {
    case Action::ReadOutputs:
        return join({"GET /output", PasswordField}, password, {"&"});
    case Action::ReadInputs:
        return join({"GET /input", PasswordField}, password, {"&"});
    case Action::ReadCounters:
        return join({"GET /counter", PasswordField}, password, {"&"});
    case Action::ClearCounters:
        return join({"GET /counterclear", PasswordField}, password, {"&"});
    case Action::ReadCounter:
        return join({"GET /counter", Decimal(command.channel), PasswordField}, password, {"&"});
    case Action::ClearCounter:
        return join({"GET /counterclear", Decimal(command.channel), PasswordField}, password, {"&"});
    // Mask names the output and State gives its new level: channel 3 ends in
    // "&Mask=0008&State=0008&" for on, "&Mask=0008&State=0000&" for off.
    case Action::SwitchOutput: {
        const std::string_view mask = maskOf(command.channel);
        return join({"GET /outputaccess", PasswordField}, password,
                    {"&Mask=", mask, "&State=", command.on ? mask : std::string_view("0000"), "&"});
    }
    }
    // Reached only when action holds a value outside the enumeration.
    throw std::out_of_range("no such command");
}

std::size_t PasswordOffset(std::string_view command)
{
    const auto field = command.find(PasswordField);
    // npos is passed on unchanged, since adding 4 to it would wrap round to 3.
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
