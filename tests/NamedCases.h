#pragma once

// Tables of cases for TEST_P. A row says what it is, so that a failure names
// the row rather than dumping its bytes: by a name, which also names the test
// (instantiate with cases::byName), or by the input it is about.
//
//   struct CommandCase : cases::Named { std::string expected; };
//   using CommandTest = cases::Test<CommandCase>;            // or <Case, Fixture>
//   INSTANTIATE_TEST_SUITE_P(Commands, CommandTest, testing::Values(...), cases::byName);

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace cases {

struct Named
{
    const char *name;
};

inline std::ostream &operator<<(std::ostream &os, const Named &row)
{
    return os << row.name;
}

// A row known by its input, printed as gtest prints that input (a QString
// through tests/QtPrinters.h).
template<typename Input>
struct Known
{
    Input input;
};

template<typename Input>
std::ostream &operator<<(std::ostream &os, const Known<Input> &row)
{
    return os << testing::PrintToString(row.input);
}

// The parameterised fixture: a plain test or any fixture, with the rows.
template<typename Case, typename Fixture = testing::Test>
class Test : public Fixture, public testing::WithParamInterface<Case>
{
};

inline constexpr auto byName = [](const auto &info) { return std::string(info.param.name); };

} // namespace cases
