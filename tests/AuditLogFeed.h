#pragma once

#include "Commands.h"
#include "TrafficRecord.h"

#include <QString>

#include <string>
#include <string_view>

// The lines the audit log writer feeds, one kind after another, so that the
// test that kills it can tell what each line it acknowledged must read.
namespace auditfeed {

// 2026-12-15T13:02:03.000Z, then a millisecond per line.
constexpr qint64 kStartMs = 1'797'339'723'000;
constexpr std::string_view kPassword = "Pw&?PW=.*7f3a9";

inline qint64 timeOf(quint64 number)
{
    return kStartMs + qint64(number);
}

// Line `number` (from 1) into the record.
inline void feed(TrafficRecord &record, quint64 number)
{
    switch (number % 3) {
    case 1:
        record.command(protocol::ReadCounterCommand(int(number % 12), kPassword), kPassword, true);
        break;
    case 2:
        record.read("counter" + std::to_string(number % 12) + ";" + std::to_string(number) + "\r\n");
        break;
    default:
        record.event(TrafficRecord::Kind::Link, QStringLiteral("event %1").arg(number));
    }
}

} // namespace auditfeed
