#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The topics and payloads the bridge publishes and takes, under a prefix P
// that names the module (for instance mirad/<port>). Other programs read
// them, so they are made here and nowhere else:
//
//   P/status            online, or offline on a clean stop and as the last will
//   P/module            connected | disconnected
//   P/output/N          ON | OFF              N is 0 to 11
//   P/input/N           ON | OFF
//   P/counter/N         the counter's text as the module sent it
//   P/output/N/set      ON | OFF              taken only when commands are allowed
//   P/counter/N/clear   any payload           likewise
//
// Standard C++ only.
namespace mqtt {

inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kModuleConnected = "connected";
inline constexpr std::string_view kModuleDisconnected = "disconnected";
inline constexpr std::string_view kOn = "ON";
inline constexpr std::string_view kOff = "OFF";

enum class Group { Output, Input, Counter };

// A prefix is a topic of one or more levels without wildcards ("+", "#"),
// without a NUL, not starting with "$" (the broker's own) and not ending in
// "/".
bool isPrefix(std::string_view prefix);

// The prefix of a module that names none: mirad/<name>, the name being the
// port listened on, or the module's name in a gateway of many.
std::string defaultPrefix(std::string_view name);

std::string statusTopic(std::string_view prefix);
std::string moduleTopic(std::string_view prefix);
// "output", "input" or "counter": the group's level in its topics.
std::string_view groupWord(Group group);
// P/output/N, P/input/N or P/counter/N.
std::string channelTopic(std::string_view prefix, Group group, int channel);
// P/output/N/set, where the output is switched when commands are allowed.
std::string switchTopic(std::string_view prefix, int channel);
inline std::string_view switchWord(bool on) { return on ? kOn : kOff; }

// What the bridge subscribes to while commands are allowed.
std::array<std::string, 2> commandFilters(std::string_view prefix);

// A command that came in on a topic, as a value.
struct Command
{
    enum class Kind { SwitchOutput, ClearCounter };
    Kind kind = Kind::SwitchOutput;
    int channel = 0;
    bool on = false; // SwitchOutput only

    bool operator==(const Command &) const = default;
};

// Why a message is no command.
enum class Refusal {
    UnknownTopic,  // not P/output/N/set nor P/counter/N/clear
    NoSuchChannel, // N is not one of 0 to 11, written as the bridge writes it
    BadPayload,    // a /set whose payload is neither ON nor OFF
};

struct CommandRead
{
    std::optional<Command> command;
    Refusal refusal = Refusal::UnknownTopic; // when there is no command
};

// Reads a message on topic with this payload as a command under prefix.
CommandRead readCommand(std::string_view prefix, std::string_view topic, std::string_view payload);

} // namespace mqtt
