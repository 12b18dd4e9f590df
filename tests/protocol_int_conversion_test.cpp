/*
 * Pins which texts StrToInt turns into a signed 32-bit number and which it refuses. One table
 * pairs accepted texts with their values, a second lists texts that must raise ConversionError
 * with the text quoted in the message, and a separate test covers an embedded NUL.
 */
#include "IntConversion.h"
#include "NamedCases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using protocol::ConversionError;
using protocol::StrToInt;

struct Accepted : cases::Known<std::string>
{
    std::int32_t value;
};

using StrToIntAccepts = cases::Test<Accepted>;

TEST_P(StrToIntAccepts, Value)
{
    EXPECT_EQ(StrToInt(GetParam().input), GetParam().value);
}

// Hex may fill all 32 bits and is then read as signed, so $FFFFFFFF gives -1, while decimal stops
// at 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Forms, StrToIntAccepts,
    testing::Values(Accepted{"80", 80}, Accepted{"0", 0}, Accepted{" 80", 80}, Accepted{"   7", 7},
                    Accepted{"+12", 12}, Accepted{"-5", -5}, Accepted{"-0", 0}, Accepted{"00250", 250},
                    Accepted{"2147483647", std::numeric_limits<std::int32_t>::max()},
                    Accepted{"-2147483648", std::numeric_limits<std::int32_t>::min()},
                    Accepted{"$1F", 31}, Accepted{"x1f", 31}, Accepted{"X10", 16}, Accepted{"0x10", 16},
                    Accepted{"0XaB", 0xAB}, Accepted{" $10", 16}, Accepted{"$7FFFFFFF", 0x7FFFFFFF},
                    Accepted{"$FFFFFFFF", -1}, Accepted{"0x80000000", std::numeric_limits<std::int32_t>::min()},
                    Accepted{"$000000000001", 1}));

class StrToIntRefuses : public testing::TestWithParam<std::string>
{
};

TEST_P(StrToIntRefuses, WithTheRuntimeMessage)
{
    const std::string text = GetParam();
    try {
        StrToInt(text);
        FAIL() << "accepted '" << text << "'";
    } catch (const ConversionError &error) {
        EXPECT_EQ(std::string(error.what()), "'" + text + "' ist kein g\u00fcltiger Integerwert");
    }
}

// Blanks are accepted only in front. $100000000 needs 33 bits and is refused, whereas the longer
// $000000000001 passes above because leading zeros do not count.
INSTANTIATE_TEST_SUITE_P(
    Forms, StrToIntRefuses,
    testing::Values("", " ", "80 ", "abc", "8 0", "\t80", "+", "-", "--1", "+-1", "1.5", "12a",
                    "2147483648", "-2147483649", "99999999999", "$", "x", "0x", "$G", "$1 ", "$100000000",
                    "-$10", "+0x10", "0x-1", "8\x7f"));

TEST(StrToIntTest, RefusesAnEmbeddedNul)
{
    // The explicit length of 2 keeps the NUL in the string.
    EXPECT_THROW(StrToInt(std::string("8\0", 2)), ConversionError);
}

} // namespace
