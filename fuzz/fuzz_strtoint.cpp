// StrToInt on any bytes against the reference conversion: the same texts are
// accepted, with the same value; the others raise ConversionError with the
// runtime's text, and nothing else is ever thrown.
//
// The first four bytes are also read as a number and written out in each
// accepted form, which StrToInt must read back, so the edges of the range
// are reached without waiting for the mutator to spell them.

#include "IntConversion.h"
#include "Reference.h"

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char *what, std::string_view text)
{
    std::fprintf(stderr, "StrToInt: %s for a text of %zu bytes: '", what, text.size());
    for (unsigned char c : text)
        std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    std::fprintf(stderr, "'\n");
    __builtin_trap();
}

void checkAgainstReference(std::string_view text)
{
    const std::optional<std::int32_t> expected = reference::strToInt(text);
    try {
        const std::int32_t value = protocol::StrToInt(text);
        if (!expected)
            fail("accepted what the rules refuse", text);
        if (value != *expected) {
            std::fprintf(stderr, "value %" PRId32 ", expected %" PRId32 "\n", value, *expected);
            fail("wrong value", text);
        }
    } catch (const protocol::ConversionError &error) {
        if (expected)
            fail("refused what the rules accept", text);
        // what() ends at the first NUL, so a text holding one is compared
        // only that far.
        if (std::strcmp(error.what(), reference::conversionMessage(text).c_str()) != 0)
            fail("wrong error text", text);
    } catch (...) {
        fail("threw something other than ConversionError", text);
    }
}

void checkReadsBack(std::int32_t value, const std::string &text)
{
    try {
        if (protocol::StrToInt(text) != value)
            fail("read back a different value", text);
    } catch (...) {
        fail("refused a well-formed number", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    checkAgainstReference(std::string_view(reinterpret_cast<const char *>(data), size));

    if (size >= 4) {
        std::uint32_t bits;
        std::memcpy(&bits, data, sizeof bits);
        const auto value = static_cast<std::int32_t>(bits);
        const unsigned blanks = size > 4 ? data[4] % 4 : 0;
        const std::string lead(blanks, ' ');
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%" PRId32, value);
        checkReadsBack(value, lead + buffer);
        std::snprintf(buffer, sizeof buffer, "%+" PRId32, value);
        checkReadsBack(value, lead + buffer);
        for (const char *format : {"$%" PRIX32, "x%" PRIx32, "X%08" PRIX32, "0x%" PRIx32, "0X%012" PRIX32}) {
            std::snprintf(buffer, sizeof buffer, format, bits);
            checkReadsBack(value, lead + buffer);
        }
    }
    return 0;
}
