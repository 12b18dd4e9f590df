#include "TimeAxis.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Millis = history::Millis;

constexpr Millis kSecond = 1000;
constexpr Millis kMinute = 60 * kSecond;
constexpr Millis kHour = 60 * kMinute;
constexpr Millis kDay = 24 * kHour;

// The steps ticks may be apart, each a round figure of its unit.
constexpr std::array<Millis, 21> kSteps = {
    kSecond,      2 * kSecond,  5 * kSecond,  10 * kSecond, 15 * kSecond, 30 * kSecond, kMinute,
    2 * kMinute,  5 * kMinute,  10 * kMinute, 15 * kMinute, 30 * kMinute, kHour,        2 * kHour,
    3 * kHour,    6 * kHour,    12 * kHour,   kDay,         2 * kDay,     7 * kDay,     28 * kDay,
};

QDateTime local(Millis at)
{
    return QDateTime::fromMSecsSinceEpoch(at).toLocalTime();
}

QString labelOf(const QDateTime &at, Millis step, bool first)
{
    const bool midnight = at.time() == QTime(0, 0);
    if (step >= kDay)
        return at.toString(QStringLiteral("ddd d MMM"));
    if (midnight)
        return at.toString(QStringLiteral("ddd d MMM"));
    const QString time = at.toString(step < kMinute ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    // The first tick says which day the others are on.
    return first ? at.toString(QStringLiteral("d MMM ")) + time : time;
}

} // namespace

TimeAxis::TimeAxis(Millis from, Millis to, int left, int width)
    : m_from(from)
    , m_to(to)
    , m_left(left)
    , m_width(std::max(width, 1))
{
    if (m_to - m_from < kLeastSpan) {
        const Millis middle = m_from + (m_to - m_from) / 2;
        m_from = middle - kLeastSpan / 2;
        m_to = m_from + kLeastSpan;
    }
}

double TimeAxis::x(Millis at) const
{
    return m_left + double(at - m_from) * m_width / double(span());
}

Millis TimeAxis::at(double x) const
{
    return m_from + Millis(std::llround((x - m_left) * double(span()) / m_width));
}

Millis TimeAxis::columnStart(int column) const
{
    // Exact integer arithmetic, so that neighbouring columns meet without a
    // gap or an overlap (a span of centuries over thousands of columns still
    // fits in 64 bits).
    return m_from + span() * column / m_width;
}

TimeAxis TimeAxis::zoomed(Millis anchor, double factor) const
{
    const double from = double(anchor) - double(anchor - m_from) * factor;
    const double to = double(anchor) + double(m_to - anchor) * factor;
    if (to - from < double(kLeastSpan)) {
        // As narrow as it goes, with the anchor where it was on screen.
        const double share = double(anchor - m_from) / double(span());
        const Millis least = anchor - Millis(std::llround(share * double(kLeastSpan)));
        return TimeAxis(least, least + kLeastSpan, m_left, m_width);
    }
    return TimeAxis(Millis(std::llround(from)), Millis(std::llround(to)), m_left, m_width);
}

TimeAxis TimeAxis::panned(double dx) const
{
    const Millis shift = Millis(std::llround(dx * double(span()) / m_width));
    return TimeAxis(m_from - shift, m_to - shift, m_left, m_width);
}

TimeAxis TimeAxis::laidOver(int left, int width) const
{
    return TimeAxis(m_from, m_to, left, width);
}

std::vector<TimeAxis::Tick> TimeAxis::ticks(int spacing) const
{
    const double perPixel = double(span()) / m_width;
    const Millis wanted = Millis(std::ceil(perPixel * std::max(spacing, 1)));
    const auto found = std::find_if(kSteps.begin(), kSteps.end(), [wanted](Millis step) { return step >= wanted; });
    const Millis step = found != kSteps.end() ? *found : ((wanted + 28 * kDay - 1) / (28 * kDay)) * 28 * kDay;

    std::vector<Tick> ticks;
    // Counted from local midnight, so that ticks fall on round local times.
    QDateTime tick = local(m_from);
    tick.setTime(QTime(0, 0));
    if (step >= kDay) {
        const int days = int(step / kDay);
        while (tick.toMSecsSinceEpoch() < m_from)
            tick = tick.addDays(1);
        // Weeks start on Mondays.
        if (days == 7)
            while (tick.date().dayOfWeek() != Qt::Monday)
                tick = tick.addDays(1);
        for (; tick.toMSecsSinceEpoch() < m_to; tick = tick.addDays(days))
            ticks.push_back({tick.toMSecsSinceEpoch(), labelOf(tick, step, ticks.empty())});
        return ticks;
    }
    const Millis midnight = tick.toMSecsSinceEpoch();
    Millis at = midnight + ((m_from - midnight + step - 1) / step) * step;
    for (; at < m_to; at += step)
        ticks.push_back({at, labelOf(local(at), step, ticks.empty())});
    return ticks;
}
