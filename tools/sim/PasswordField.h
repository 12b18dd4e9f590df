#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace sim {

// What comes before the password in every command.
inline constexpr std::string_view kPasswordMarker = "?PW=";

struct PasswordField
{
    std::size_t length = 0; // up to, not including, the "&" that ends it
    bool matches = false;   // it is the configured password
};

// Where the password after "?PW=" ends. The console inserts the password
// verbatim, "&" and all, so the configured password followed by "&" wins;
// any other password runs to the next "&". rest: the text after "?PW=".
// Nothing while the bytes so far could still become the configured password,
// or while no "&" has arrived.
std::optional<PasswordField> readPasswordField(std::string_view rest, std::string_view password);

} // namespace sim
