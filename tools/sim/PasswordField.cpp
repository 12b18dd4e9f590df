/*
 * Tries the configured password first and falls back to the first "&" only once it is ruled out.
 */
#include "PasswordField.h"

namespace sim {

std::optional<PasswordField> readPasswordField(std::string_view rest, std::string_view password)
{
    if (rest.size() > password.size() && rest.starts_with(password) && rest[password.size()] == '&')
        return PasswordField{password.size(), true};
    // With password "a&b", rest "a&" waits here instead of ending at "a".
    if (rest.size() <= password.size() && password.starts_with(rest))
        return std::nullopt;
    const auto end = rest.find('&');
    if (end == std::string_view::npos)
        return std::nullopt;
    return PasswordField{end, false};
}

} // namespace sim
