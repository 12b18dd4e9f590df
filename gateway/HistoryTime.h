#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

// A time as --export-history's --from and --to take it, in milliseconds
// since the epoch (UTC); nothing when the text is none:
// - ISO 8601, a date and a time with or without seconds and milliseconds,
//   or a date alone (its midnight): 2027-01-02T18:00:00+01:00,
//   2027-01-02T17:00:00Z; without an offset, this machine's local time;
// - "now";
// - some time before now: a minus sign, a number and s, m, h, d or w
//   (-90m, -24h, -7d).
std::optional<std::int64_t> historyTime(const QString &text, const QDateTime &now);
