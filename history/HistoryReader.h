#pragma once

#include "HistorySlice.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace history {

// Reads any history file, one a gateway wrote included, read-only, and while
// a store is writing it (WAL lets readers and the writer go on together).
// Used on the thread that opened it.
class HistoryReader
{
public:
    // Empty (and *why said) when the file cannot be opened or is no
    // history file.
    static std::unique_ptr<HistoryReader> open(const QString &file, QString *why);
    ~HistoryReader();
    HistoryReader(const HistoryReader &) = delete;
    HistoryReader &operator=(const HistoryReader &) = delete;

    QStringList modules() const;
    // The first and the last time recorded for the module; from > to when none.
    std::pair<Millis, Millis> extent(const QString &module) const;
    // The level fine enough for `columns` pixel columns over [from, to):
    // every change while they are few enough (about kRowsPerColumn a column
    // and channel on average), else the minutes, else the hours. Every
    // channel's stretches cover the range; a gap reads unknown, as does the
    // time past the store's last commit (a second or two behind a store
    // writing now; for a program killed, from when it last wrote). A
    // counter reads as its view asks: the value, the total, or the total's
    // rise per minute (at Level::Changes over each stretch, to the next
    // change; in a summary over the time known of it).
    HistorySlice read(const QString &module, Millis from, Millis to, int columns,
                      const std::array<CounterView, kChannelsPerGroup> &views) const;
    // The same, at the level asked.
    HistorySlice read(const QString &module, Millis from, Millis to, Level level,
                      const std::array<CounterView, kChannelsPerGroup> &views) const;
    // The level read() takes for the range and columns.
    Level levelFor(const QString &module, Millis from, Millis to, int columns) const;

    static constexpr int kRowsPerColumn = 4;

    // One change as it is kept: a channel's value (and a counter's total)
    // from `at` on; unknown from `at` on when `known` is false.
    struct Change
    {
        Millis at = 0;
        int slot = 0;
        bool known = false;
        double value = 0;
        double total = 0;
    };
    // Calls visit(change) for every change of the module's channels in
    // [from, to) in time order (the same time: by slot), after one row at
    // `from` for each channel known then, giving its value at `from`. Stops
    // when visit returns false. False when the file could not be read.
    bool forEachChange(const QString &module, Millis from, Millis to,
                       const std::function<bool(const Change &)> &visit, QString *why = nullptr) const;

private:
    explicit HistoryReader(const QString &connection);
    struct ModuleRow
    {
        qint64 id = 0;
        // Up to when the writer knew what it wrote: later, nothing is known.
        Millis seen = 0;
    };
    std::optional<ModuleRow> findModule(const QString &name) const;
    QSqlDatabase database() const;

    QString m_connection;
};

} // namespace history
