#pragma once

#include "HistoryStore.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class ModuleSession;
struct ModuleState;

namespace history {

// Hears one session's signals and records into a store (the history as a
// face: no copy of the session's logic):
// - each output and input that a reply changed, with the time it was heard;
// - each counter's value when it changes, at most once a second a counter:
//   a value that comes sooner waits for the second to pass and is recorded
//   then (only the newest waiting one), so the last value is never lost and
//   the file holds a counter's row at most once a second; a counter text that is no unsigned decimal number is not
//   recorded;
// - unknown from when the module leaves (or its link dies and it is closed)
//   until the next reply names each channel again.
// `total(n)` gives counter n's total as the session keeps it, when it has
// one; without one the value is recorded as its total.
class HistoryRecorder : public QObject
{
    Q_OBJECT

public:
    using Total = std::function<std::optional<std::uint64_t>(int)>;
    static constexpr Millis kCounterIntervalMs = 1000;

    HistoryRecorder(ModuleSession &session, HistoryStore &store, QString module, Total total,
                    QObject *parent = nullptr);
    // The same, with a clock of its own (milliseconds since the epoch).
    HistoryRecorder(ModuleSession &session, HistoryStore &store, QString module, Total total,
                    HistoryStore::Clock clock, QObject *parent = nullptr);
    ~HistoryRecorder() override;

private:
    struct Counter
    {
        Millis lastRecorded = 0;
        bool recordedOnce = false;
        // A value heard within the second after the last one recorded.
        std::optional<std::uint64_t> waiting;
        double waitingTotal = 0;
        Millis waitingAt = 0;
    };

    void onStateChanged(const ModuleState &changed);
    void onModuleLeft();
    void recordCounter(int channel, std::uint64_t value, double total, Millis at);
    // Records the waiting values whose second has passed (all: every one).
    void recordWaiting(bool all);

    HistoryStore &m_store;
    QString m_module;
    Total m_total;
    HistoryStore::Clock m_clock;
    std::array<Counter, kChannelsPerGroup> m_counters{};
    QTimer m_waitingTimer;
};

} // namespace history
