#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace protocol {

// Raised when a text is not an integer by the rules of StrToInt. The message
// is the runtime's own German text, which operators know from the console.
class ConversionError : public std::runtime_error
{
public:
    explicit ConversionError(std::string_view text);
};

// The one string-to-integer conversion of the console: port, polling interval
// and counter index all go through it.
//
// Accepted: optional leading blanks, then either an optional sign and decimal
// digits within the signed 32-bit range, or a "$", "x", "X", "0x" or "0X"
// prefix and hexadecimal digits whose value fits 32 bits (taken as a 32-bit
// two's complement value, so "$FFFFFFFF" is -1). Nothing may follow the digits.
std::int32_t StrToInt(std::string_view text);

} // namespace protocol
