#include "IntConversion.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

namespace protocol {

namespace {

std::string conversionMessage(std::string_view text)
{
    std::string message = "'";
    message += text;
    message += "' ist kein g\u00fcltiger Integerwert";
    return message;
}

// The whole text as one number of the type, in the base, or nothing: no
// sign or prefix of its own, no other character, no overflow.
template<typename Number>
std::optional<Number> parseWhole(std::string_view text, int base)
{
    Number value{};
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

// Hex digits fill all 32 bits; the top one gives a negative number.
std::optional<std::int32_t> parseHex(std::string_view digits)
{
    const auto value = parseWhole<std::uint32_t>(digits, 16);
    if (!value)
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// An optional "+" or "-", then decimal digits within the 32-bit range.
std::optional<std::int32_t> parseDecimal(std::string_view text)
{
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-'))
            return std::nullopt; // one sign only
    }
    return parseWhole<std::int32_t>(text, 10);
}

} // namespace

ConversionError::ConversionError(std::string_view text)
    : std::runtime_error(conversionMessage(text))
{
}

std::int32_t StrToInt(std::string_view text)
{
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);

    std::optional<std::int32_t> value;
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X'))
        value = parseHex(rest.substr(1));
    else if (rest.starts_with("0x") || rest.starts_with("0X"))
        value = parseHex(rest.substr(2));
    else
        value = parseDecimal(rest);

    if (!value)
        throw ConversionError(text);
    return *value;
}

} // namespace protocol
