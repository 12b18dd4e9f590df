/*
 * Makes the bridge's topic strings out of a prefix, and turns an incoming topic and payload back
 * into a command for the module. The topic makers join the prefix and channel they are given
 * without checking them, so a prefix has to pass prefixProblem first. Reading is the strict
 * counterpart of making: a command is taken only in the spelling the makers produce. No state is
 * kept between calls, and the host's name is the one thing asked of the system.
 */
#include "MqttTopics.h"

#include "Channels.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include <climits>
#include <unistd.h>

namespace mqtt {

namespace {

constexpr std::string_view kStatus = "status";
constexpr std::string_view kModule = "module";
// Shared by switchTopic and readCommand, but commandFilters spells out "+/set" and "+/clear", and
// longestTopicSize "/counter/11/clear": a changed word has to change there too.
constexpr std::string_view kSet = "set";
constexpr std::string_view kClear = "clear";
constexpr std::string_view kTotal = "total";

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
    for (;;) {
        const auto slash = topic.find('/');
        // At the last level slash is npos and substr takes the rest, so an empty topic gives one
        // empty part. The parts point into the topic's bytes and hold no copy.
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
    // from_chars alone would take "03" as 3 and "-0" as 0; writing the number back and comparing
    // refuses both. An empty or overflowing text ends in an error, and "3x" stops short of the
    // end.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channel);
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

// The lead byte gives the count of bytes to follow and the lowest code that needs that length;
// each following byte adds six bits. C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29 = 0xE9, not
// under 0x80, so it is taken. An empty text passes.
bool isMqttText(std::string_view bytes)
{
    const auto *byte = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = byte + bytes.size();
    while (byte != end) {
        char32_t code = *byte++;
        int more = 0;
        char32_t lowest = 0;
        if (code >= 0xF0 && code <= 0xF4) {
            more = 3;
            lowest = 0x10000;
            code &= 0x07;
        } else if ((code & 0xF0) == 0xE0) {
            more = 2;
            lowest = 0x800;
            code &= 0x0F;
        } else if (code >= 0xC2 && code <= 0xDF) {
            more = 1;
            lowest = 0x80;
            code &= 0x1F;
        } else if (code >= 0x80) {
            return false; // a continuation byte, or no UTF-8 lead byte at all
        }
        // Checked before the loop, so that a sequence cut short is not read past the end.
        if (end - byte < more)
            return false;
        for (; more > 0; --more, ++byte) {
            if ((*byte & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (*byte & 0x3F);
        }
        // E0 80 AF decodes to 0x2F, under the 0x800 that three bytes start at, and is refused as
        // overlong.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        // Control characters, and the non-characters MQTT refuses.
        if (code <= 0x1F || (code >= 0x7F && code <= 0x9F) || (code >= 0xFDD0 && code <= 0xFDEF)
            || (code & 0xFFFE) == 0xFFFE)
            return false;
    }
    return true;
}

std::size_t longestTopicSize(std::string_view prefix)
{
    // P/counter/11/clear (as long as P/counter/11/total), longer than
    // P/output/11/set and any state topic; and the discovery topic of an
    // output as a binary sensor, the longest component with the longest
    // object id but counter_11 (a sensor), as long as counter_11_total's.
    constexpr std::string_view kLongestSuffix = "/counter/11/clear";
    const std::string node = discoveryNodeId(prefix);
    // Component and object id come to 22 bytes in both (13 + 9 and 6 + 16). For the prefix "a/b"
    // the node id is "a_2fb" and either topic takes 50 bytes, against 20 for the command topic.
    const std::size_t config = std::max(discoveryTopic("binary_sensor", node, "output_11").size(),
                                        discoveryTopic("sensor", node, "counter_11_total").size());
    return std::max(prefix.size() + kLongestSuffix.size(), config);
}

// The first problem found is the one told. Escaping can triple a byte, so a prefix well under
// kLongestTopic may still be TooLong.
PrefixProblem prefixProblem(std::string_view prefix)
{
    if (prefix.empty() || prefix.starts_with('$') || prefix.ends_with('/')
        || prefix.find_first_of("+#") != std::string_view::npos)
        return PrefixProblem::NotATopic;
    if (!isMqttText(prefix))
        return PrefixProblem::NotText;
    // A prefix far too long is refused before it is escaped.
    if (prefix.size() > kLongestTopic || longestTopicSize(prefix) > kLongestTopic)
        return PrefixProblem::TooLong;
    return PrefixProblem::None;
}

std::string hostLevel(std::string_view hostName)
{
    if (hostName.empty())
        return "localhost";
    std::string level(hostName);
    for (char &c : level) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                          || c == '_' || c == '.';
        if (!kept)
            c = '_';
    }
    return level;
}

// Host "pi" and name "4001" give mirad/pi/4001. The name goes in as it is, so a "/" in it adds a
// level.
std::string defaultPrefix(std::string_view hostName, std::string_view name)
{
    return joined(joined("mirad", hostLevel(hostName)), name);
}

std::string defaultPrefix(std::string_view name)
{
    // A name the system truncated may lack its terminating NUL.
    std::array<char, HOST_NAME_MAX + 1> host{};
    // One byte less is offered than the array holds, so the last stays zero from the
    // initialisation. On failure the empty name becomes "localhost" in hostLevel.
    if (::gethostname(host.data(), host.size() - 1) != 0)
        host[0] = '\0';
    return defaultPrefix(std::string_view(host.data()), name);
}

// "a_b/c" becomes "a__b_2fc". After an escaping "_" comes either a second "_" or two hex digits,
// which are never "_", so an id reads back to one prefix only.
std::string discoveryNodeId(std::string_view prefix)
{
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string id;
    id.reserve(prefix.size());
    for (const char c : prefix) {
        // A plain char may be signed, and a negative one shifted would index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
            id += c;
        } else if (c == '_') {
            id += "__";
        } else {
            id += '_';
            id += kHex[byte >> 4];
            id += kHex[byte & 0x0F];
        }
    }
    return id;
}

std::string discoveryTopic(std::string_view component, std::string_view nodeId, std::string_view objectId)
{
    std::string topic(kDiscoveryRoot);
    topic.append("/").append(component).append("/").append(nodeId).append("/").append(objectId).append("/config");
    return topic;
}

std::string statusTopic(std::string_view prefix)
{
    return joined(prefix, kStatus);
}

std::string moduleTopic(std::string_view prefix)
{
    return joined(prefix, kModule);
}

std::string_view groupWord(protocol::Group group)
{
    switch (group) {
    case protocol::Group::Output:
        return "output";
    case protocol::Group::Input:
        return "input";
    case protocol::Group::Counter:
        return "counter";
    }
    return {};
}

// The channel is not checked here; longestTopicSize counts on at most two digits.
std::string channelTopic(std::string_view prefix, protocol::Group group, int channel)
{
    return joined(joined(prefix, groupWord(group)), std::to_string(channel));
}

std::string totalTopic(std::string_view prefix, int channel)
{
    return joined(channelTopic(prefix, protocol::Group::Counter, channel), kTotal);
}

std::string switchTopic(std::string_view prefix, int channel)
{
    return joined(channelTopic(prefix, protocol::Group::Output, channel), kSet);
}

// "+" matches any one level, so P/output/99/set arrives too, and readCommand has to refuse the
// channel.
std::array<std::string, 2> commandFilters(std::string_view prefix)
{
    return {joined(joined(prefix, groupWord(protocol::Group::Output)), "+/set"),
            joined(joined(prefix, groupWord(protocol::Group::Counter)), "+/clear")};
}

// Topic, channel and payload are checked in that order and the first to fail names the refusal:
// P/output/99/set with a bad payload gives NoSuchChannel.
CommandRead readCommand(std::string_view prefix, std::string_view topic, std::string_view payload)
{
    // The size test comes first so that topic[prefix.size()] exists. The "/" test keeps the prefix
    // "a/b" from taking "a/bc/output/3/set".
    if (topic.size() <= prefix.size() || topic.substr(0, prefix.size()) != prefix || topic[prefix.size()] != '/')
        return refused(Refusal::UnknownTopic);
    const std::vector<std::string_view> parts = levels(topic.substr(prefix.size() + 1));
    if (parts.size() != 3)
        return refused(Refusal::UnknownTopic);

    const bool isSwitch = parts[0] == groupWord(protocol::Group::Output) && parts[2] == kSet;
    const bool isClear = parts[0] == groupWord(protocol::Group::Counter) && parts[2] == kClear;
    if (!isSwitch && !isClear)
        return refused(Refusal::UnknownTopic);
    const std::optional<int> channel = channelOf(parts[1]);
    if (!channel)
        return refused(Refusal::NoSuchChannel);
    // Answered before the payload is looked at, since a clear takes any.
    if (isClear)
        return {protocol::Command::clearCounter(*channel), {}};
    // Compared byte for byte: "on" or "ON " is refused.
    if (payload != kOn && payload != kOff)
        return refused(Refusal::BadPayload);
    return {protocol::Command::switchOutput(*channel, payload == kOn), {}};
}

} // namespace mqtt
