#pragma once

// Reference versions of the protocol library's conversions, written apart
// from protocol/ and shaped differently, so that a fuzz target can hold the
// library to the rules rather than to itself.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace reference {

inline bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool isHexDigit(char c)
{
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template<typename Predicate>
bool allOf(std::string_view text, Predicate predicate)
{
    for (char c : text)
        if (!predicate(c))
            return false;
    return true;
}

inline std::string_view withoutLeadingZeros(std::string_view digits)
{
    const auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

// The text of a refused conversion, spelt out byte by byte (UTF-8 u-umlaut).
inline std::string conversionMessage(std::string_view text)
{
    return "'" + std::string(text) + "' ist kein g\xC3\xBCltiger Integerwert";
}

// StrToInt by the rules: the characters are checked here, the arithmetic and
// range are left to strtoull/strtoll on the checked digits.
inline std::optional<std::int32_t> strToInt(std::string_view text)
{
    const auto firstNonBlank = text.find_first_not_of(' ');
    if (firstNonBlank == std::string_view::npos)
        return std::nullopt;
    const std::string_view body = text.substr(firstNonBlank);

    std::size_t prefix = 0;
    if (body[0] == '$' || body[0] == 'x' || body[0] == 'X')
        prefix = 1;
    else if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X'))
        prefix = 2;

    if (prefix != 0) {
        const std::string_view digits = body.substr(prefix);
        if (digits.empty() || !allOf(digits, isHexDigit))
            return std::nullopt;
        const std::string significant(withoutLeadingZeros(digits));
        if (significant.size() > 8)
            return std::nullopt;
        if (significant.empty())
            return 0;
        errno = 0;
        const unsigned long long value = std::strtoull(significant.c_str(), nullptr, 16);
        if (errno != 0 || value > 0xFFFFFFFFull)
            return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    std::string_view digits = body;
    const bool negative = body[0] == '-';
    if (body[0] == '+' || body[0] == '-')
        digits.remove_prefix(1);
    if (digits.empty() || !allOf(digits, isDecimalDigit))
        return std::nullopt;
    const std::string_view significant = withoutLeadingZeros(digits);
    // Eleven significant digits are beyond 32 bits whatever they are.
    if (significant.size() > 10)
        return std::nullopt;
    const std::string number = (negative ? "-" : "") + std::string(significant.empty() ? "0" : significant);
    errno = 0;
    const long long value = std::strtoll(number.c_str(), nullptr, 10);
    if (errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// HexStrToInt by the rules, walking from the last character (place 0)
// towards the first, in 64-bit arithmetic reduced to 32 bits at each step.
inline std::uint32_t hexStrToInt(std::string_view text)
{
    std::uint64_t result = 0;
    std::uint64_t place = 0;
    for (auto it = text.rbegin(); it != text.rend(); ++it, ++place) {
        std::int64_t code = static_cast<unsigned char>(*it);
        if (code >= 'a' && code <= 'z')
            code -= 'a' - 'A';
        const std::int64_t digit = code <= 57 ? code - 48 : code - 55;
        const std::uint64_t digit32 = static_cast<std::uint64_t>(digit) & 0xFFFFFFFFull;
        const unsigned shift = static_cast<unsigned>((4 * place) % 32);
        result |= (digit32 << shift) & 0xFFFFFFFFull;
    }
    return static_cast<std::uint32_t>(result);
}

} // namespace reference
