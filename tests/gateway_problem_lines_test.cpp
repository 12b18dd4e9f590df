// What a module's failures write on standard error and in the audit log's
// error lines: summed up per kind of failure whatever the texts, a bound for
// the whole gateway, and each text made one line whatever bytes a module put
// in it.

#include "LineBudget.h"
#include "LineText.h"
#include "NamedCases.h"
#include "ProblemLines.h"

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// --- Sums per kind --------------------------------------------------------------------

constexpr int kUnreadable = 0;
constexpr int kLinkFailed = 1;
const ProblemLines::Words kErrors{"error", "errors"};
const ProblemLines::Words kLinkFailures{"link failure", "link failures"};

struct Told
{
    int kind = 0;
    std::string line;
};

// A flood's n-th failure: its kind and text.
struct Flood : cases::Named
{
    std::function<Told(int n)> failure;
    int kinds;
};

// "'AB' ist kein gültiger Integerwert", a module's counterAB;1 CR.
std::string unreadable(int n)
{
    return std::string("'") + char('A' + n % 26) + char('A' + n / 26 % 26) + "' ist kein g\u00fcltiger Integerwert";
}

using FloodsAreSummedPerKind = cases::Test<Flood>;

// Three periods of a flood of 1,000 failures each: each kind is told whole
// once, then once a period as a count, however the texts vary; every
// failure is in a line or a count, and each count names the last text.
TEST_P(FloodsAreSummedPerKind, Case)
{
    constexpr int kPerPeriod = 1000;
    constexpr int kPeriods = 3;
    const Flood &flood = GetParam();
    std::vector<Told> told;
    ProblemLines lines([&](int kind, const std::string &line) { told.push_back({kind, line}); });
    static const QRegularExpression count(QStringLiteral("^(\\d+) more (error|errors|link failure|link failures) "
                                                         "within 10 s, the last: (.*)$"));
    int n = 0;
    long accounted = 0;
    for (int period = 0; period < kPeriods; ++period) {
        const std::size_t before = told.size();
        Told last;
        for (int i = 0; i < kPerPeriod; ++i, ++n) {
            last = flood.failure(n);
            lines.write(last.kind, last.kind == kUnreadable ? kErrors : kLinkFailures, last.line);
        }
        period + 1 < kPeriods ? lines.endPeriod() : lines.flush();
        // At most two lines a kind a period: the first whole and a count.
        EXPECT_LE(told.size() - before, std::size_t(2 * flood.kinds)) << "period " << period;
        bool lastNamed = false;
        for (std::size_t i = before; i < told.size(); ++i) {
            const QRegularExpressionMatch match = count.match(QString::fromStdString(told[i].line));
            accounted += match.hasMatch() ? match.captured(1).toLong() : 1;
            lastNamed = lastNamed || (match.hasMatch() && told[i].kind == last.kind
                                      && match.captured(3).toStdString() == last.line);
        }
        EXPECT_TRUE(lastNamed) << "period " << period;
    }
    EXPECT_EQ(told.size(), std::size_t(flood.kinds * (1 + kPeriods)));
    EXPECT_EQ(accounted, kPerPeriod * kPeriods);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, FloodsAreSummedPerKind,
    testing::Values(Flood{{"TheSameText"}, [](int) { return Told{kUnreadable, unreadable(0)}; }, 1},
                    Flood{{"EveryTextAnother"}, [](int n) { return Told{kUnreadable, unreadable(n)}; }, 1},
                    Flood{{"TwoKinds"},
                          [](int n) {
                              return n % 3 == 0 ? Told{kLinkFailed, "Connection reset by peer " + std::to_string(n)}
                                                : Told{kUnreadable, unreadable(n)};
                          },
                          2}),
    cases::byName);

// A kind that stayed quiet for a whole period is told whole when it comes
// back; one that came once is no count.
TEST(ProblemLinesTest, AKindThatWasQuietIsToldWholeAgain)
{
    std::vector<std::string> told;
    ProblemLines lines([&](int, const std::string &line) { told.push_back(line); });
    lines.write(kUnreadable, kErrors, unreadable(1));
    lines.write(kUnreadable, kErrors, unreadable(2));
    lines.endPeriod();
    lines.endPeriod();
    lines.write(kUnreadable, kErrors, unreadable(3));
    lines.flush();
    EXPECT_EQ(told, (std::vector<std::string>{unreadable(1), "1 more error within 10 s, the last: " + unreadable(2),
                                              unreadable(3)}));
}

// --- The whole gateway's bound --------------------------------------------------------

// Beyond its lines a period, lines are held back, and the period's end says
// how many; that line is the next period's first.
TEST(LineBudgetTest, HoldsBackWhatIsBeyondItAndSaysHowMany)
{
    std::vector<std::string> told;
    LineBudget budget([&](const std::string &line) { told.push_back(line); }, 3);
    int taken = 0;
    for (int n = 0; n < 10; ++n)
        taken += budget.take();
    EXPECT_EQ(taken, 3);
    EXPECT_TRUE(told.empty());
    budget.endPeriod();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("7 lines held back within 10 s")) << told[0];
    taken = 0;
    for (int n = 0; n < 10; ++n)
        taken += budget.take();
    EXPECT_EQ(taken, 2);
    // A period with nothing held back says nothing.
    budget.endPeriod();
    budget.endPeriod();
    EXPECT_EQ(told.size(), 2u);
    EXPECT_EQ(budget.take(), true);
}

// --- One line whatever the bytes ------------------------------------------------------

struct Escaped : cases::Named
{
    std::string text;
    std::string line;
};

using TextIsMadeOneLine = cases::Test<Escaped>;

TEST_P(TextIsMadeOneLine, Case)
{
    EXPECT_EQ(lineText(GetParam().text), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    HostileBytes, TextIsMadeOneLine,
    testing::Values(Escaped{{"Plain"}, "'A' ist kein g\u00fcltiger Integerwert", "'A' ist kein g\u00fcltiger Integerwert"},
                    Escaped{{"LineEnds"}, "a\rb\nc\td", "a\\rb\\nc\\td"},
                    Escaped{{"ControlBytes"}, std::string("\x1b[2J\x00\x7f", 6), "\\x1B[2J\\x00\\x7F"},
                    Escaped{{"EightBitCsiAlone"}, "'\x9b" "31m'", "'\\x9B31m'"},
                    Escaped{{"C1ControlsAsUtf8"}, "a\xc2\x85" "b\xc2\x9b", "a\\xC2\\x85b\\xC2\\x9B"},
                    Escaped{{"LineAndParagraphSeparators"}, "a\u2028b\u2029c", "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9c"},
                    Escaped{{"InvalidUtf8"}, "\xc3(\xe2\x82\xff", "\\xC3(\\xE2\\x82\\xFF"},
                    Escaped{{"OverlongAndSurrogate"}, "\xc0\xaf\xed\xa0\x80", "\\xC0\\xAF\\xED\\xA0\\x80"},
                    Escaped{{"FourByteCharacterStays"}, "\U0001F600 \u20ac", "\U0001F600 \u20ac"},
                    Escaped{{"BackslashStays"}, "a\\nb", "a\\nb"}),
    cases::byName);

} // namespace
