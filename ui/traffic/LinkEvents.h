#pragma once

#include <string_view>

// How the link events in the traffic record begin, in one place: the link
// monitor writes them, and the link statistics read them back from the
// record's lines.
namespace linkevent {

// ...followed by the module's address.
inline constexpr std::string_view kModuleConnected = "module connected from ";
inline constexpr std::string_view kModuleLeft = "module left";
// ...followed by the system's words for the failure and its number.
inline constexpr std::string_view kLinkFailed = "link failed: ";
inline constexpr std::string_view kStoppedListening = "stopped listening";
// Preceded by how many commands.
inline constexpr std::string_view kCommandsNotSent = " command(s) waiting for the module never went out: not sent";

} // namespace linkevent
