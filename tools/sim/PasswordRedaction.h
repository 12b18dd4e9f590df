#pragma once

#include <string>
#include <string_view>

namespace sim {

// How the log shows a password.
inline constexpr std::string_view kHiddenPassword = "***";

// The text with every "?PW=" field, every copy of the password and any piece
// of it cut at either end shown as "***", for logging text that may not be a
// well-formed command. The password itself never reaches the log.
std::string redactPassword(std::string_view text, std::string_view password);

} // namespace sim
