#include "IntConversion.h"

#include <cstdint>
#include <optional>

namespace protocol {

namespace {

std::string conversionMessage(std::string_view text)
{
    std::string message = "'";
    message += text;
    message += "' ist kein g\u00fcltiger Integerwert";
    return message;
}

std::optional<unsigned> hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return unsigned(c - '0');
    if (c >= 'a' && c <= 'f')
        return unsigned(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return unsigned(c - 'A' + 10);
    return std::nullopt;
}

std::optional<std::int32_t> parseHex(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const auto d = hexDigit(c);
        if (!d || value > (UINT32_MAX >> 4))
            return std::nullopt;
        value = (value << 4) | *d;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> parseDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulate the magnitude; the negative range reaches one further.
    const std::uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    std::uint32_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const unsigned d = unsigned(c - '0');
        if (magnitude > (limit - d) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + d;
    }
    return negative ? static_cast<std::int32_t>(0u - magnitude) : static_cast<std::int32_t>(magnitude);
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
