// Counter totals as values alone: what each value read adds (steady counts,
// resets, a value that goes down, a module back at 0 after it left, texts
// that are no number, values at the top), the totals an earlier run kept,
// and the rate per minute over a steady and a changing count.
#include "CounterTotals.h"
#include "NamedCases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = CounterTotals::Clock;

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
// Stands for the module leaving and coming back between two values.
constexpr const char *kLeft = "<module left>";

struct Step
{
    const char *text;
    std::optional<std::uint64_t> total;
};

struct TotalsCase : cases::Named
{
    std::vector<Step> steps;
};

using AddsWhatWasCounted = cases::Test<TotalsCase>;

TEST_P(AddsWhatWasCounted, Case)
{
    CounterTotals totals;
    Clock::time_point at{};
    int step = 0;
    for (const Step &row : GetParam().steps) {
        SCOPED_TRACE(testing::Message() << "step " << step++ << ": " << row.text);
        at += 250ms;
        if (row.text == std::string(kLeft))
            totals.gap();
        else
            totals.read(3, row.text, at);
        EXPECT_EQ(totals.total(3), row.total);
        // The other counters hear nothing of it.
        EXPECT_EQ(totals.total(2), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, AddsWhatWasCounted,
    testing::Values(
        TotalsCase{{"SteadyCounts"}, {{"0", 0}, {"5", 5}, {"5", 5}, {"9", 9}, {"120", 120}}},
        // What the counter shows when the program first hears of it is what
        // it counted since it was last cleared.
        TotalsCase{{"TheFirstValueStartsTheTotal"}, {{"1200", 1200}, {"1210", 1210}}},
        TotalsCase{{"ResetToZero"}, {{"10", 10}, {"0", 10}, {"4", 14}, {"0", 14}, {"0", 14}, {"1", 15}}},
        // Cleared and counted 3 since, before it was read again.
        TotalsCase{{"AValueThatGoesDown"}, {{"10", 10}, {"3", 13}, {"8", 18}}},
        TotalsCase{{"BackAtZeroAfterItLeft"}, {{"40", 40}, {kLeft, 40}, {"0", 40}, {"2", 42}}},
        // It kept counting while it was away from the program.
        TotalsCase{{"BackHigherAfterItLeft"}, {{"40", 40}, {kLeft, 40}, {"46", 46}}},
        TotalsCase{{"BackLowerAfterItLeft"}, {{"40", 40}, {kLeft, 40}, {"7", 47}}},
        TotalsCase{{"NothingReadYet"}, {{kLeft, std::nullopt}, {"x", std::nullopt}, {"", std::nullopt}, {"6", 6}}},
        TotalsCase{{"TextsThatAreNoNumber"},
                   {{"5", 5},
                    {"", 5},
                    {"abc", 5},
                    {"-1", 5},
                    {"+7", 5},
                    {" 7", 5},
                    {"7 ", 5},
                    {"7x", 5},
                    {"0x10", 5},
                    {"1.5", 5},
                    {"$10", 5},
                    // A value past 2^64 - 1 is no value either.
                    {"18446744073709551616", 5},
                    {"007", 7}}},
        // A 32-bit counter past its top starts again from 0: what it counted
        // up to its top since the last read is lost, what it counted since
        // is not.
        TotalsCase{{"WrapOfA32BitCounter"},
                   {{"4294967290", 4294967290}, {"4294967295", 4294967295}, {"3", 4294967298}}},
        TotalsCase{{"ValuesPast32Bits"}, {{"4294967296", 4294967296}, {"9007199254740993", 9007199254740993}}},
        // The total stops at the top rather than start again.
        TotalsCase{{"TheTotalStopsAtTheTop"},
                   {{"18446744073709551615", kTop}, {"0", kTop}, {"5", kTop}, {"18446744073709551615", kTop}}},
        TotalsCase{{"JustBelowTheTop"}, {{"18446744073709551610", kTop - 5}, {"2", kTop - 3}, {"9", kTop}}}),
    cases::byName);

TEST(CounterTotalsTest, TellsWhetherTheTotalChanged)
{
    CounterTotals totals;
    const Clock::time_point at{};
    EXPECT_FALSE(totals.read(0, "no number", at));
    EXPECT_TRUE(totals.read(0, "0", at)) << "a total becomes known";
    EXPECT_FALSE(totals.read(0, "0", at));
    EXPECT_TRUE(totals.read(0, "2", at));
    EXPECT_FALSE(totals.read(0, "0", at)) << "a reset alone counts nothing";
    EXPECT_EQ(totals.lastValue(0), 0u);
    EXPECT_THROW(totals.read(12, "1", at), std::out_of_range);
    EXPECT_THROW((void)totals.total(-1), std::out_of_range);
}

TEST(CounterTotalsTest, ReadsEveryCounterAStateNames)
{
    CounterTotals totals;
    ModuleState named;
    named.counters[0] = "4";
    named.counters[11] = "9";
    EXPECT_TRUE(totals.read(named, Clock::time_point{}));
    EXPECT_EQ(totals.total(0), 4u);
    EXPECT_EQ(totals.total(11), 9u);
    EXPECT_EQ(totals.total(5), std::nullopt);
    EXPECT_FALSE(totals.read(named, Clock::time_point{}));
}

// ---- What an earlier run kept ------------------------------------------------

struct RestoreCase : cases::Named
{
    std::vector<const char *> before; // read in this run before the kept totals come
    std::vector<const char *> after;
    std::uint64_t total;
};

using GoesOnFromWhatWasKept = cases::Test<RestoreCase>;

// Kept: a total of 1000, the counter last read at 40.
TEST_P(GoesOnFromWhatWasKept, Case)
{
    const RestoreCase &row = GetParam();
    CounterTotals totals;
    Clock::time_point at{};
    for (const char *text : row.before)
        totals.read(5, text, at += 1s);
    CounterTotals::KeptCounters kept;
    kept[5] = CounterTotals::Kept{1000, 40};
    totals.restore(kept);
    for (const char *text : row.after)
        totals.read(5, text, at += 1s);
    EXPECT_EQ(totals.total(5), row.total);
    // Taken again, it replaces itself: nothing is counted twice.
    totals.restore(kept);
    EXPECT_EQ(totals.total(5), row.total);
    EXPECT_EQ(totals.kept()[5], (CounterTotals::Kept{row.total, *totals.lastValue(5)}));
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, GoesOnFromWhatWasKept,
    testing::Values(RestoreCase{{"NothingReadSince"}, {}, {}, 1000},
                    RestoreCase{{"CountedOnWhileTheProgramWasDown"}, {}, {"45", "50"}, 1010},
                    RestoreCase{{"TheSameValueAfterTheRestart"}, {}, {"40"}, 1000},
                    RestoreCase{{"ResetWhileTheProgramWasDown"}, {}, {"3", "5"}, 1005},
                    RestoreCase{{"BackAtZero"}, {}, {"0"}, 1000},
                    // Values read before the keeper came count after what it kept.
                    RestoreCase{{"ReadBeforeTheKeptTotalsCame"}, {"50", "52"}, {"55"}, 1015},
                    RestoreCase{{"ResetBeforeTheKeptTotalsCame"}, {"2", "0", "1"}, {}, 1003}),
    cases::byName);

TEST(CounterTotalsTest, AKeptCounterIsKnownBeforeItIsRead)
{
    CounterTotals totals;
    CounterTotals::KeptCounters kept;
    kept[1] = CounterTotals::Kept{77, 7};
    totals.restore(kept);
    EXPECT_EQ(totals.total(1), 77u);
    EXPECT_EQ(totals.lastValue(1), 7u);
    EXPECT_EQ(totals.total(0), std::nullopt);
    EXPECT_EQ(totals.kept(), kept);
    EXPECT_EQ(totals.ratePerMinute(1), std::nullopt);
}

// ---- The rate ---------------------------------------------------------------

// Read every 250 ms, one count a read: 240 a minute, whatever the reading's
// place against the readings kept, from a second of readings on; nothing
// before.
TEST(CounterRateTest, ASteadyCountGivesItsRate)
{
    CounterTotals totals;
    const Clock::time_point start{};
    for (int n = 0; n <= 4 * 180; ++n) {
        const Clock::time_point at = start + n * 250ms;
        totals.read(0, std::to_string(1000 + n), at);
        // Another counter read as often that counts nothing.
        totals.read(1, "7", at);
        SCOPED_TRACE(testing::Message() << "reading " << n);
        if (at - start < CounterTotals::kShortestRateSpan) {
            EXPECT_EQ(totals.ratePerMinute(0), std::nullopt);
            continue;
        }
        ASSERT_TRUE(totals.ratePerMinute(0));
        EXPECT_NEAR(*totals.ratePerMinute(0), 240.0, 1e-9);
        EXPECT_NEAR(*totals.ratePerMinute(1), 0.0, 1e-12);
    }
}

// The rate is of about the last minute: two minutes at 240 a minute, then
// 60 a minute; once a minute of the slower count is read, the faster one is
// out of it. A reset on the way is no fall in the rate.
TEST(CounterRateTest, TheRateIsOfTheLastMinute)
{
    CounterTotals totals;
    Clock::time_point at{};
    std::uint64_t value = 0;
    for (int n = 0; n < 4 * 120; ++n)
        totals.read(4, std::to_string(value++), at += 250ms);
    ASSERT_TRUE(totals.ratePerMinute(4));
    EXPECT_NEAR(*totals.ratePerMinute(4), 240.0, 1e-9);
    // Cleared: it counts from 0 again, one a second.
    value = 0;
    for (int n = 0; n < 61; ++n) {
        totals.read(4, std::to_string(value++), at += 1s);
        ASSERT_TRUE(totals.ratePerMinute(4));
        EXPECT_GT(*totals.ratePerMinute(4), 60.0 - 1e-9);
    }
    EXPECT_NEAR(*totals.ratePerMinute(4), 60.0, 1e-9);
}

// Read once in five minutes: the rate is over those five minutes.
TEST(CounterRateTest, SparseReadingsGiveTheRateBetweenThem)
{
    CounterTotals totals;
    Clock::time_point at{};
    totals.read(2, "100", at);
    EXPECT_EQ(totals.ratePerMinute(2), std::nullopt);
    totals.read(2, "150", at += 5min);
    ASSERT_TRUE(totals.ratePerMinute(2));
    EXPECT_NEAR(*totals.ratePerMinute(2), 10.0, 1e-9);
    totals.read(2, "160", at += 5min);
    EXPECT_NEAR(*totals.ratePerMinute(2), 2.0, 1e-9);
}

// No rate is carried across a time nothing was read: after the module came
// back, the rate starts afresh from its readings.
TEST(CounterRateTest, TheRateStartsAfreshAfterTheModuleLeft)
{
    CounterTotals totals;
    Clock::time_point at{};
    for (int n = 0; n < 100; ++n)
        totals.read(6, std::to_string(n * 10), at += 1s);
    ASSERT_TRUE(totals.ratePerMinute(6));
    EXPECT_NEAR(*totals.ratePerMinute(6), 600.0, 1e-9);
    totals.gap();
    EXPECT_EQ(totals.ratePerMinute(6), std::nullopt);
    at += 10min;
    totals.read(6, "0", at);
    EXPECT_EQ(totals.ratePerMinute(6), std::nullopt);
    totals.read(6, "1", at += 2s);
    ASSERT_TRUE(totals.ratePerMinute(6));
    EXPECT_NEAR(*totals.ratePerMinute(6), 30.0, 1e-9);
    EXPECT_EQ(totals.total(6), 990u + 1u);
}

} // namespace
