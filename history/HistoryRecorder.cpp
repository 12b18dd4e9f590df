#include "HistoryRecorder.h"

#include "CounterTotals.h"
#include "ModuleSession.h"
#include "ModuleState.h"

#include <QDateTime>

namespace history {

HistoryRecorder::HistoryRecorder(ModuleSession &session, HistoryStore &store, QString module, Total total,
                                 QObject *parent)
    : HistoryRecorder(session, store, std::move(module), std::move(total),
                      [] { return Millis(QDateTime::currentMSecsSinceEpoch()); }, parent)
{
}

HistoryRecorder::HistoryRecorder(ModuleSession &session, HistoryStore &store, QString module, Total total,
                                 HistoryStore::Clock clock, QObject *parent)
    : QObject(parent), m_store(store), m_module(std::move(module)), m_total(std::move(total)),
      m_clock(std::move(clock))
{
    m_waitingTimer.setSingleShot(true);
    connect(&m_waitingTimer, &QTimer::timeout, this, [this] { recordWaiting(false); });
    connect(&session, &ModuleSession::stateChanged, this, &HistoryRecorder::onStateChanged);
    connect(&session, &ModuleSession::moduleLeft, this, &HistoryRecorder::onModuleLeft);
    // A module just served is as unknown as one gone, until its replies
    // name each channel (its first reply's changes record them).
    connect(&session, &ModuleSession::moduleServed, this, [this] { onModuleLeft(); });
}

HistoryRecorder::~HistoryRecorder()
{
    // The newest counter values heard are not lost with the recorder.
    recordWaiting(true);
}

void HistoryRecorder::onStateChanged(const ModuleState &changed)
{
    const Millis now = m_clock();
    forEachValue(changed, [&](protocol::Group group, int channel, const auto &value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>) {
            m_store.record(m_module, group, channel, now, value ? 1 : 0);
        } else {
            const std::optional<std::uint64_t> number = CounterTotals::valueOf(value);
            if (!number)
                return;
            const std::optional<std::uint64_t> total = m_total ? m_total(channel) : std::nullopt;
            recordCounter(channel, *number, double(total.value_or(*number)), now);
        }
    });
}

void HistoryRecorder::recordCounter(int channel, std::uint64_t value, double total, Millis at)
{
    Counter &counter = m_counters[std::size_t(channel)];
    if (!counter.recordedOnce || at - counter.lastRecorded >= kCounterIntervalMs) {
        m_store.record(m_module, protocol::Group::Counter, channel, at, double(value), total);
        counter.recordedOnce = true;
        counter.lastRecorded = at;
        counter.waiting.reset();
        return;
    }
    counter.waiting = value;
    counter.waitingTotal = total;
    counter.waitingAt = at;
    // One timer for every counter waiting: it runs for the one due soonest.
    const Millis wait = std::max<Millis>(1, counter.lastRecorded + kCounterIntervalMs - at);
    if (!m_waitingTimer.isActive() || wait < m_waitingTimer.remainingTime())
        m_waitingTimer.start(std::chrono::milliseconds(wait));
}

void HistoryRecorder::recordWaiting(bool all)
{
    const Millis now = m_clock();
    std::optional<Millis> soonest;
    for (int channel = 0; channel < kChannelsPerGroup; ++channel) {
        Counter &counter = m_counters[std::size_t(channel)];
        if (!counter.waiting)
            continue;
        const Millis due = counter.lastRecorded + kCounterIntervalMs;
        if (!all && now < due) {
            soonest = std::min(soonest.value_or(due), due);
            continue;
        }
        // The value still holds when its second has passed: it goes in at
        // that time, a second after the last, or, when the module leaves
        // sooner, at the last moment it was known.
        const Millis at = std::max(counter.waitingAt, std::min(now, due));
        m_store.record(m_module, protocol::Group::Counter, channel, at, double(*counter.waiting),
                       counter.waitingTotal);
        counter.lastRecorded = at;
        counter.waiting.reset();
    }
    if (soonest)
        m_waitingTimer.start(std::chrono::milliseconds(std::max<Millis>(1, *soonest - now)));
}

void HistoryRecorder::onModuleLeft()
{
    const Millis now = m_clock();
    // What was heard before the module left is kept, then nothing is known.
    recordWaiting(true);
    for (Counter &counter : m_counters)
        counter.recordedOnce = false;
    m_waitingTimer.stop();
    m_store.markUnknown(m_module, now);
}

} // namespace history
