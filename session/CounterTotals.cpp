/*
 * Turns the counter texts a module sends into running totals and a rate per minute. Each value
 * read updates its channel's increase and last value, and totalOf() works the total out afresh
 * from these and what an earlier run kept. The same read stores the total with its time, and
 * ratePerMinute() compares the oldest stored reading with the latest. gap() and a restore() that
 * moves the total clear those readings, so no rate spans a break or a jump.
 */
#include "CounterTotals.h"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace {

std::uint64_t plus(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // Compared by subtraction, since a + b could wrap before it was checked.
    return b > top - a ? top : a + b;
}

// What the counter counted from `before` to `now`: a lower value is a start
// from 0.
std::uint64_t counted(std::uint64_t before, std::uint64_t now)
{
    // From 50 to 70 counts 20; from 50 to 3 counts 3.
    return now >= before ? now - before : now;
}

} // namespace

std::optional<std::uint64_t> CounterTotals::valueOf(std::string_view text)
{
    std::uint64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Parsing stops at the first character that is no digit, so "12a" is caught by stop falling
    // short of the end.
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

CounterTotals::Channel &CounterTotals::channel(int n)
{
    if (n < 0 || n >= kChannels)
        throw std::out_of_range("no counter " + std::to_string(n));
    return m_channels[std::size_t(n)];
}

const CounterTotals::Channel &CounterTotals::channel(int n) const
{
    if (n < 0 || n >= kChannels)
        throw std::out_of_range("no counter " + std::to_string(n));
    return m_channels[std::size_t(n)];
}

std::optional<std::uint64_t> CounterTotals::totalOf(const Channel &channel)
{
    if (!channel.first)
        return channel.before ? std::optional(channel.before->total) : std::nullopt;
    // Kept total 500 with last value 40, then a first value of 45, starts at 505; a first value of
    // 7 starts at 507.
    const std::uint64_t start = channel.before
                                    ? plus(channel.before->total, counted(channel.before->last, *channel.first))
                                    : *channel.first;
    return plus(start, channel.increase);
}

bool CounterTotals::read(int n, std::string_view text, Clock::time_point at)
{
    Channel &counter = channel(n);
    const std::optional<std::uint64_t> value = valueOf(text);
    if (!value)
        return false;
    // Taken before anything is changed, for the comparison at the end.
    const std::optional<std::uint64_t> was = totalOf(counter);
    // The first value is not added to the increase, because totalOf() already counts it.
    if (!counter.first)
        counter.first = *value;
    else
        counter.increase = plus(counter.increase, counted(counter.last, *value));
    counter.last = *value;
    const std::uint64_t now = *totalOf(counter);

    const Reading reading{at, now};
    // Set even when the reading is too close to be stored, so the rate runs up to the newest
    // value.
    counter.latest = reading;
    if (counter.readings.empty() || at - counter.readings.back().at >= kReadingSpacing)
        counter.readings.push_back(reading);
    // The oldest needed is the newest a window before the latest.
    while (counter.readings.size() > 1 && counter.readings[1].at <= at - kRateWindow)
        counter.readings.pop_front();
    // An unknown total differs from any number, so a first value of 0 also counts as a change.
    return was != now;
}

bool CounterTotals::read(const ModuleState &named, Clock::time_point at)
{
    bool changed = false;
    for (int n = 0; n < kChannels; ++n) {
        // Counters the state does not name are skipped. read() stands before the || so that it
        // still runs once a change was found.
        if (const auto &text = named.counters[std::size_t(n)])
            changed = read(n, *text, at) || changed;
    }
    return changed;
}

void CounterTotals::gap()
{
    for (Channel &counter : m_channels) {
        counter.readings.clear();
        counter.latest.reset();
    }
}

std::optional<std::uint64_t> CounterTotals::total(int n) const
{
    return totalOf(channel(n));
}

std::optional<std::uint64_t> CounterTotals::lastValue(int n) const
{
    const Channel &counter = channel(n);
    // Without a first value, last is only its initial 0 and says nothing.
    if (counter.first)
        return counter.last;
    if (counter.before)
        return counter.before->last;
    return std::nullopt;
}

std::optional<double> CounterTotals::ratePerMinute(int n) const
{
    const Channel &counter = channel(n);
    if (!counter.latest || counter.readings.empty())
        return std::nullopt;
    const Reading &from = counter.readings.front();
    const Reading &to = *counter.latest;
    const auto span = to.at - from.at;
    // Also keeps the division below from a zero span, as after a single reading, when both ends
    // are the same.
    if (span < kShortestRateSpan)
        return std::nullopt;
    const double minutes = std::chrono::duration<double, std::ratio<60>>(span).count();
    // Totals do not fall between stored readings, so the unsigned difference cannot wrap: 300 to
    // 330 in 30 seconds gives 60 a minute.
    return double(to.total - from.total) / minutes;
}

CounterTotals::KeptCounters CounterTotals::kept() const
{
    KeptCounters kept;
    for (int n = 0; n < kChannels; ++n) {
        // A known total means a first or a kept value exists, so lastValue() has one too.
        if (const auto sum = total(n))
            kept[std::size_t(n)] = Kept{*sum, *lastValue(n)};
    }
    return kept;
}

void CounterTotals::restore(const KeptCounters &kept)
{
    for (std::size_t n = 0; n < kept.size(); ++n) {
        Channel &counter = m_channels[n];
        const std::optional<std::uint64_t> was = totalOf(counter);
        counter.before = kept[n];
        // The total jumped: the readings before would make it a rate.
        if (totalOf(counter) != was) {
            counter.readings.clear();
            counter.latest.reset();
        }
    }
}
