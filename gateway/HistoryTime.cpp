/*
 * Turns a typed time into milliseconds since the epoch by trying one form after another: the word
 * now, an amount before `now`, an ISO 8601 date and time, then a bare date. Text that fits none
 * yields nullopt.
 */
#include "HistoryTime.h"

#include <QRegularExpression>

#include <array>
#include <utility>

namespace {

constexpr std::int64_t kSecond = 1000;
// The units of a time before now, in milliseconds.
constexpr std::array<std::pair<char16_t, std::int64_t>, 5> kUnits = {{
    {u's', kSecond},
    {u'm', 60 * kSecond},
    {u'h', 3600 * kSecond},
    {u'd', 86400 * kSecond},
    {u'w', 7 * 86400 * kSecond},
}};

std::optional<std::int64_t> before(const QString &text, const QDateTime &now)
{
    // Nine digits at most keep the product within 64 bits: 999999999w is about 6.0e17 ms. For
    // example, -90m gives 90 * 60000 = 5400000 ms before `now`.
    static const QRegularExpression form(QStringLiteral("^-([0-9]{1,9})([smhdw])$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const std::int64_t count = match.captured(1).toLongLong();
    for (const auto &[unit, millis] : kUnits) {
        if (match.captured(2).front() == unit)
            return now.toMSecsSinceEpoch() - count * millis;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> historyTime(const QString &text, const QDateTime &now)
{
    if (text == u"now")
        return now.toMSecsSinceEpoch();
    if (text.startsWith(u'-'))
        return before(text, now);
    // Qt reads a time without an offset as local time, as it should be read.
    if (const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs); time.isValid())
        return time.toMSecsSinceEpoch();
    // startOfDay() still gives a valid moment where a clock change skips midnight.
    if (const QDate date = QDate::fromString(text, Qt::ISODate); date.isValid())
        return date.startOfDay().toMSecsSinceEpoch();
    return std::nullopt;
}
