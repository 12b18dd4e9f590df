/*
 * Spells the bridge's topics and reads command topics back into values. The builders stack levels
 * onto the prefix with joined, and readCommand compares against the same group words. It narrows a
 * message down in steps, from prefix to number of levels, words, channel and payload, and the
 * first step that fails decides the Refusal. No state is kept, and the builders use prefix and
 * channel as given; isPrefix is a separate test for the caller to make.
 */
#include "MqttTopics.h"

#include "Channels.h"

#include <charconv>
#include <vector>

namespace mqtt {

namespace {

constexpr std::string_view kStatus = "status";
constexpr std::string_view kModule = "module";
constexpr std::string_view kSet = "set";
constexpr std::string_view kClear = "clear";

std::string joined(std::string_view prefix, std::string_view level)
{
    std::string topic;
    topic.reserve(prefix.size() + 1 + level.size());
    topic.append(prefix).append("/").append(level);
    return topic;
}

// The levels of a topic, split at each "/"; empty levels count.
std::vector<std::string_view> levels(std::string_view topic)
{
    std::vector<std::string_view> parts;
    // Without a further slash, substr takes the whole rest as the last part. "output/3/" thus
    // gives three parts, the last one empty. The parts are views into the caller's text and must
    // not outlive it.
    for (;;) {
        const auto slash = topic.find('/');
        parts.push_back(topic.substr(0, slash));
        if (slash == std::string_view::npos)
            return parts;
        topic.remove_prefix(slash + 1);
    }
}

// A channel only as the bridge writes it: "3", never "03" or "+3", so that
// one channel has one topic.
std::optional<int> channelOf(std::string_view text)
{
    int channel = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channel);
    // An end short of the text catches "3x". Comparing the number written back catches what
    // from_chars accepts but the bridge never writes, such as "03" or "-0".
    if (error != std::errc() || end != text.data() + text.size() || channel < 0 || channel >= protocol::kChannels
        || std::to_string(channel) != text)
        return std::nullopt;
    return channel;
}

CommandRead refused(Refusal refusal)
{
    return {std::nullopt, refusal};
}

} // namespace

bool isPrefix(std::string_view prefix)
{
    // The length 3 is spelled out because the literal holds a NUL, at which a view made without it
    // would stop.
    return !prefix.empty() && !prefix.starts_with('$') && !prefix.ends_with('/')
           && prefix.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos;
}

std::string defaultPrefix(std::string_view name)
{
    return joined("mirad", name);
}

std::string statusTopic(std::string_view prefix)
{
    return joined(prefix, kStatus);
}

std::string moduleTopic(std::string_view prefix)
{
    return joined(prefix, kModule);
}

std::string_view groupWord(Group group)
{
    switch (group) {
    case Group::Output:
        return "output";
    case Group::Input:
        return "input";
    case Group::Counter:
        return "counter";
    }
    return {};
}

std::string channelTopic(std::string_view prefix, Group group, int channel)
{
    return joined(joined(prefix, groupWord(group)), std::to_string(channel));
}

std::string switchTopic(std::string_view prefix, int channel)
{
    return joined(channelTopic(prefix, Group::Output, channel), kSet);
}

std::array<std::string, 2> commandFilters(std::string_view prefix)
{
    // "+" matches any single level, so P/output/99/set arrives too; readCommand is what checks the
    // channel. The last levels here must stay equal to kSet and kClear.
    return {joined(joined(prefix, groupWord(Group::Output)), "+/set"),
            joined(joined(prefix, groupWord(Group::Counter)), "+/clear")};
}

CommandRead readCommand(std::string_view prefix, std::string_view topic, std::string_view payload)
{
    // The size test comes first so that the index after the prefix is in range. The slash test
    // keeps the prefix "mirad/8" from taking topics of "mirad/80".
    if (topic.size() <= prefix.size() || topic.substr(0, prefix.size()) != prefix || topic[prefix.size()] != '/')
        return refused(Refusal::UnknownTopic);
    const std::vector<std::string_view> parts = levels(topic.substr(prefix.size() + 1));
    // Exactly three levels are needed before parts[0] to parts[2] may be read.
    if (parts.size() != 3)
        return refused(Refusal::UnknownTopic);

    const bool isSwitch = parts[0] == groupWord(Group::Output) && parts[2] == kSet;
    const bool isClear = parts[0] == groupWord(Group::Counter) && parts[2] == kClear;
    if (!isSwitch && !isClear)
        return refused(Refusal::UnknownTopic);
    const std::optional<int> channel = channelOf(parts[1]);
    if (!channel)
        return refused(Refusal::NoSuchChannel);
    // A clear is accepted before the payload is looked at, so any payload will do, even an empty
    // one.
    if (isClear)
        return {Command{Command::Kind::ClearCounter, *channel, false}, {}};
    if (payload != kOn && payload != kOff)
        return refused(Refusal::BadPayload);
    // The refusal is filled in here as well, with the first enumerator, so it means something only
    // when command is empty.
    return {Command{Command::Kind::SwitchOutput, *channel, payload == kOn}, {}};
}

} // namespace mqtt
