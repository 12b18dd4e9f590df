/*
 * Fills a history store with a synthetic day, one step a second, moving the store's clock along
 * with the data. Each step either falls in a gap, where nothing is recorded, or records every
 * channel and then waits while the store is backed up.
 */
#include "HistoryDay.h"

#include "HistoryStore.h"

#include <QThread>

#include <atomic>

namespace bench {

using history::Millis;
using protocol::Group;

QString writeHistoryDay(const QString &file, const HistoryDay &day)
{
    // Declared before the store, so it outlives the clock callback that refers to it.
    std::atomic<Millis> now{day.start};
    history::HistoryStore store([&now] { return now.load(); });
    if (QString why = store.open(file); !why.isEmpty())
        return why;
    constexpr Millis kSecond = 1000;
    std::size_t gap = 0;
    bool inGap = false;
    for (Millis at = day.start; at < day.start + day.length; at += kSecond) {
        now = at;
        // Gaps are walked once, so they must be in ascending order.
        while (gap < day.gaps.size() && at >= day.gaps[gap].second) {
            ++gap;
            inGap = false;
        }
        if (gap < day.gaps.size() && at >= day.gaps[gap].first) {
            if (!inGap)
                store.markUnknown(day.module, day.gaps[gap].first);
            inGap = true;
            continue;
        }
        const qint64 second = (at - day.start) / kSecond;
        for (int n = 0; n < history::kChannelsPerGroup; ++n) {
            store.record(day.module, Group::Output, n, at, double((second + n) % 2));
            store.record(day.module, Group::Input, n, at, double((second + n + 1) % 2));
            // Counter 11 at second 9000 has a total of 108,000 and shows 8,000.
            const qint64 total = second * (n + 1);
            store.record(day.module, Group::Counter, n, at, double(total % 100'000), double(total));
        }
        // The store's queue is bounded: a generator waits for room, as no
        // program on an event loop would.
        while (store.backedUp())
            QThread::usleep(200);
    }
    now = day.start + day.length;
    return {};
}

} // namespace bench
