#pragma once

#include "HistorySlice.h"

#include <QLatin1StringView>
#include <QString>

// The tables of a history file, shared by the writer and the reader.
//
//   modules  id, name, seen: up to when the writer knew the module's
//            channels (it writes this with every commit); past it, nothing
//            is known, even when no row says so (a program killed). The
//            summaries go as far: every bucket that ended by `seen` has its
//            row, the one holding it has none yet (BucketRebuild.h).
//   changes  (module, slot, at) -> value, total: the channel's value from
//            `at` on; value NULL: unknown from `at` on. A counter's total
//            beside its value; NULL for the others.
//   recent   the same, for the last minute or so: the writer commits each
//            second's rows here and moves them into `changes` once a
//            minute and when it closes the file. Each channel's rows of
//            `changes` fill pages of their own, so that a second's rows of
//            many channels written there would make a page each to write
//            (and to checkpoint) each second; here they share a few. A
//            reader reads both through the view kChangesView makes.
//   minutes, hours
//            (module, slot, start) -> known, on_ms, changes, vmin, vmax,
//            vlast, tmin, tmax, tlast: one bucket of a channel, written once
//            it closed, and only when some of it was known. `known` ms of it were known; of
//            those an output or input was on for `on_ms`; a counter's value
//            and total had those least, greatest and last values. `changes`
//            counts the rows of `changes` in the bucket, so that a reader
//            can tell how many rows a range holds without counting them.
//
// Keys lead with the module and the slot, so that every read is a range of
// one index per channel, and the oldest rows of a channel are one range to
// delete.
namespace history::schema {

// 2: `recent` added; a file of version 1 has none and reads the same.
inline constexpr int kVersion = 2;
inline constexpr Millis kMinuteMs = 60'000;
inline constexpr Millis kHourMs = 3'600'000;

inline constexpr const char *kTables[] = {
    "CREATE TABLE IF NOT EXISTS modules (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
    " seen INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS changes (module INTEGER NOT NULL, slot INTEGER NOT NULL,"
    " at INTEGER NOT NULL, value NUMERIC, total NUMERIC, PRIMARY KEY (module, slot, at)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS recent (module INTEGER NOT NULL, slot INTEGER NOT NULL,"
    " at INTEGER NOT NULL, value NUMERIC, total NUMERIC, PRIMARY KEY (module, slot, at)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS minutes (module INTEGER NOT NULL, slot INTEGER NOT NULL,"
    " start INTEGER NOT NULL, known INTEGER NOT NULL, on_ms INTEGER NOT NULL, changes INTEGER NOT NULL,"
    " vmin NUMERIC, vmax NUMERIC, vlast NUMERIC, tmin NUMERIC, tmax NUMERIC, tlast NUMERIC,"
    " PRIMARY KEY (module, slot, start)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS hours (module INTEGER NOT NULL, slot INTEGER NOT NULL,"
    " start INTEGER NOT NULL, known INTEGER NOT NULL, on_ms INTEGER NOT NULL, changes INTEGER NOT NULL,"
    " vmin NUMERIC, vmax NUMERIC, vlast NUMERIC, tmin NUMERIC, tmax NUMERIC, tlast NUMERIC,"
    " PRIMARY KEY (module, slot, start)) WITHOUT ROWID",
};

// Made on a connection to a file with `recent`: `changes` read unqualified
// on it is both tables, one index seek or ordered merge each (a write names
// main.changes or main.recent). An aggregate over it (min(at)) would read
// every row: the first or last row is taken with ORDER BY and LIMIT 1.
inline constexpr const char *kChangesView =
    "CREATE TEMP VIEW IF NOT EXISTS changes AS SELECT module, slot, at, value, total FROM main.changes"
    " UNION ALL SELECT module, slot, at, value, total FROM main.recent";

// Moves the rows of `recent` into `changes`, the later row of a key kept.
inline constexpr const char *kMoveRecent[] = {
    "INSERT OR REPLACE INTO main.changes (module, slot, at, value, total)"
    " SELECT module, slot, at, value, total FROM main.recent",
    "DELETE FROM main.recent",
};

// The bucket tables, finest first, with their widths.
struct LevelTable
{
    Level level;
    const char *table;
    Millis width;
};
inline constexpr LevelTable kLevels[] = {
    {Level::Minutes, "minutes", kMinuteMs},
    {Level::Hours, "hours", kHourMs},
};

// The start of the bucket holding `at`, before 1970 too.
inline constexpr Millis bucketStart(Millis at, Millis width)
{
    return at / width * width - (at % width < 0 ? width : 0);
}

// A module's name as the file keeps it: a null name (a gateway of one module
// has it) as the empty one, which it equals everywhere else; SQL would take
// the null one for no name at all.
inline QString storedName(const QString &module)
{
    return module.isNull() ? QStringLiteral("") : module;
}

inline constexpr bool isCounter(int slot)
{
    return slot >= 2 * kChannelsPerGroup;
}

} // namespace history::schema
