/*
 * Turns a request path into the Command it names. Exact names are compared first, then the two
 * counter prefixes, whose remaining characters must be a channel number. Mask and state stay 0
 * here for the caller to fill in, and an unknown path yields nullopt.
 */
#include "Command.h"

#include <charconv>

namespace sim {

namespace {

constexpr std::string_view kCounterClearPath = "counterclear";
constexpr std::string_view kCounterPath = "counter";

// "0" to "11"; "01", "+1" or "12" name no channel.
std::optional<int> channelNumber(std::string_view digits)
{
    if (digits.size() == 2 && digits.front() == '0')
        return std::nullopt;
    int value = 0;
    const char *end = digits.data() + digits.size();
    // Empty digits make from_chars report an error, which is tested first, so front() is not
    // reached on an empty view.
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    // from_chars takes a minus sign but no plus; a channel takes neither.
    if (error != std::errc{} || stop != end || digits.front() == '-' || value >= kChannels)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Command> commandForPath(std::string_view path)
{
    if (path == "output")
        return Command{CommandKind::ReadOutputs};
    if (path == "input")
        return Command{CommandKind::ReadInputs};
    if (path == kCounterPath)
        return Command{CommandKind::ReadCounters};
    if (path == kCounterClearPath)
        return Command{CommandKind::ClearCounters};
    if (path == "outputaccess")
        return Command{CommandKind::SwitchOutputs};

    // "counterclear" first: "counterclear3" must not be read as "counter" + "clear3".
    if (path.starts_with(kCounterClearPath)) {
        if (const auto channel = channelNumber(path.substr(kCounterClearPath.size())))
            return Command{CommandKind::ClearCounter, *channel};
        return std::nullopt;
    }
    if (path.starts_with(kCounterPath)) {
        // For "counter12" the digits give 12, which is not below kChannels, so control falls
        // through to the final nullopt.
        if (const auto channel = channelNumber(path.substr(kCounterPath.size())))
            return Command{CommandKind::ReadCounter, *channel};
    }
    return std::nullopt;
}

} // namespace sim
