#pragma once

#include "Commands.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The topics and payloads the bridge publishes and takes, under a prefix P
// that names the module (for instance mirad/<host>/<port>). Other programs read
// them, so they are made here and nowhere else:
//
//   P/status            online, or offline on a clean stop and as the last will
//   P/module            connected | disconnected
//   P/output/N          ON | OFF              N is 0 to 11
//   P/input/N           ON | OFF
//   P/counter/N         the counter's text as the module sent it
//   P/counter/N/total   the counter's total in decimal, across the module's
//                       resets and the program's restarts (CounterTotals)
//   P/output/N/set      ON | OFF              taken only when commands are allowed
//   P/counter/N/clear   any payload           likewise
//
// Standard C++ only, but for the host's name (POSIX).
namespace mqtt {

inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kModuleConnected = "connected";
inline constexpr std::string_view kModuleDisconnected = "disconnected";
inline constexpr std::string_view kOn = "ON";
inline constexpr std::string_view kOff = "OFF";

// The longest topic MQTT carries, in bytes: its length is two bytes.
inline constexpr std::size_t kLongestTopic = 65535;

// Why a text is no prefix.
enum class PrefixProblem {
    None,
    // Empty, a wildcard ("+", "#"), a leading "$" (the broker's own) or a
    // trailing "/".
    NotATopic,
    // No UTF-8 (a byte out of place, an overlong form, a surrogate), or a
    // character MQTT refuses in a topic: U+0000, a control character (U+0001
    // to U+001F, U+007F to U+009F, U+0085 among them), a non-character.
    NotText,
    // A topic made of it would be longer than kLongestTopic (see
    // longestTopicSize).
    TooLong,
};

// A prefix is a topic of one or more levels that every topic made of it
// can be sent as: the broker and the library refuse nothing of it.
PrefixProblem prefixProblem(std::string_view prefix);
inline bool isPrefix(std::string_view prefix) { return prefixProblem(prefix) == PrefixProblem::None; }

// Whether the bytes are UTF-8 text that MQTT takes in a topic or string
// (as prefixProblem's NotText has it).
bool isMqttText(std::string_view bytes);

// The length in bytes of the longest topic the bridge publishes or takes
// under the prefix: its command topics, and the discovery topics, whose
// node id is the prefix escaped.
std::size_t longestTopicSize(std::string_view prefix);

// The host's name as one level of a topic: each byte other than an ASCII
// letter, digit, "-", "_" or "." made "_" (so no "/", "+", "#", control
// byte or broken UTF-8); "localhost" when it is empty.
std::string hostLevel(std::string_view hostName);

// The prefix of a module that names none: mirad/<host>/<name>, the host
// (as hostLevel makes it) telling apart gateways of different machines on
// one broker, the name being the port listened on, or the module's name in
// a gateway of many. The first takes this machine's host name.
std::string defaultPrefix(std::string_view name);
std::string defaultPrefix(std::string_view hostName, std::string_view name);

// Home Assistant's discovery topics (see MqttDiscovery.h).
inline constexpr std::string_view kDiscoveryRoot = "homeassistant";

// The prefix as a node id, which the discovery topics take only of ASCII
// letters, digits, "_" and "-": letters, digits and "-" stay, "_" becomes
// "__" and any other byte "_" and its two lowercase hex digits ("/" is
// "_2f"). Two prefixes never make one node id.
std::string discoveryNodeId(std::string_view prefix);

// homeassistant/<component>/<node id>/<object id>/config
std::string discoveryTopic(std::string_view component, std::string_view nodeId, std::string_view objectId);

std::string statusTopic(std::string_view prefix);
std::string moduleTopic(std::string_view prefix);
// "output", "input" or "counter": the group's level in its topics.
std::string_view groupWord(protocol::Group group);
// P/output/N, P/input/N or P/counter/N.
std::string channelTopic(std::string_view prefix, protocol::Group group, int channel);
// P/counter/N/total: the counter's total.
std::string totalTopic(std::string_view prefix, int channel);
// P/output/N/set, where the output is switched when commands are allowed.
std::string switchTopic(std::string_view prefix, int channel);
inline std::string_view switchWord(bool on) { return on ? kOn : kOff; }

// What the bridge subscribes to while commands are allowed.
std::array<std::string, 2> commandFilters(std::string_view prefix);

// Why a message is no command.
enum class Refusal {
    UnknownTopic,  // not P/output/N/set nor P/counter/N/clear
    NoSuchChannel, // N is not one of 0 to 11, written as the bridge writes it
    BadPayload,    // a /set whose payload is neither ON nor OFF
};

// A command that came in on a topic, as the module's command it asks for:
// switching an output, or clearing a counter.
struct CommandRead
{
    std::optional<protocol::Command> command;
    Refusal refusal = Refusal::UnknownTopic; // when there is no command
};

// Reads a message on topic with this payload as a command under prefix.
CommandRead readCommand(std::string_view prefix, std::string_view topic, std::string_view payload);

} // namespace mqtt
