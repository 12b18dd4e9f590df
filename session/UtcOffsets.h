#pragma once

#include <QDateTime>

#include <limits>

// The local time's offset from UTC at an instant, for lines stamped with it.
// Asking the time zone database takes microseconds, far more than the rest
// of a line, and the offset changes (summer time) only at a whole quarter
// hour: it is looked up once per quarter hour of time.
class UtcOffsets
{
public:
    static constexpr qint64 kQuarterHourMs = 15 * 60 * 1000;

    int secondsAt(qint64 msSinceEpoch)
    {
        // Rounded down, before 1970 too.
        const qint64 quarter = msSinceEpoch / kQuarterHourMs - (msSinceEpoch % kQuarterHourMs < 0 ? 1 : 0);
        if (quarter != m_quarter) {
            m_quarter = quarter;
            m_seconds = QDateTime::fromMSecsSinceEpoch(quarter * kQuarterHourMs).offsetFromUtc();
        }
        return m_seconds;
    }

private:
    qint64 m_quarter = std::numeric_limits<qint64>::min();
    int m_seconds = 0;
};
