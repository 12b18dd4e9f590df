#pragma once

#include "BucketRebuild.h"
#include "HistoryBatch.h"
#include "HistoryQueue.h"
#include "HistoryRetention.h"
#include "HistorySummaries.h"

#include <QSqlQuery>
#include <QString>

#include <optional>
#include <unordered_map>

// The writer thread's work on the file: it takes what the queue brings
// (modules named, changes, unknowns, ticks), writes each change as a row,
// keeps each channel's minute and hour summaries (HistorySummaries.h) and
// writes each once, when it closes, and commits in batches
// (HistoryBatch.h). A batch that fails is told once; what it held is written
// again from the writer's channels once writing works (restate()). After each
// commit the file is kept within its limits (HistoryRetention.h).
namespace history {

// A module as the writer knows it: its id in the file and its channels.
struct WriterModule
{
    qint64 id = 0;
    std::array<WriterChannel, kChannelCount> channels{};
    // The latest time the writer heard of for the module.
    Millis latest = kNever;
    // Up to when a run before this one knew the module (the file's `seen`
    // when this run took it): the buckets that run left open end there.
    Millis seenBefore = 0;
    bool touched = false;

    bool anyKnown() const
    {
        for (const WriterChannel &channel : channels) {
            if (channel.known)
                return true;
        }
        return false;
    }
};

class HistoryWriter
{
public:
    // A batch that grows past this many rows (a generator feeding a day at
    // once) is committed at once, so that the journal and each check of the
    // file's size stay small.
    static constexpr int kBatchRows = 10'000;
    // How often the rows of `recent` are moved into `changes`.
    static constexpr Millis kMoveRecentMs = 60'000;

    HistoryWriter(HistoryLimits limits, HistoryQueue::Callbacks &callbacks)
        : m_retention(limits), m_callbacks(callbacks)
    {
    }
    ~HistoryWriter() { close(); }
    HistoryWriter(const HistoryWriter &) = delete;
    HistoryWriter &operator=(const HistoryWriter &) = delete;

    QString open(const QString &file, Millis now);
    void take(const HistoryItem &item);
    bool batchOpen() const { return m_batch.inBatch(); }
    bool batchFull() const { return m_batch.rows() >= kBatchRows; }
    void commit();
    // Every module's channels unknown from `at`, and the last commit.
    void finish(Millis at);

private:
    void begin();
    WriterModule *module(int index);
    void advance(WriterChannel &channel, int slot, WriterModule &module, Millis to);
    // The channel's first buckets of this run: the ones a run before left
    // open, made again from the file, taken over or, closed by now, written.
    void resumeBuckets(WriterChannel &channel, int slot, const WriterModule &module, Millis at);
    void set(WriterModule &module, int slot, Millis at, std::optional<std::pair<double, double>> value);
    void writeChange(const WriterModule &module, int slot, Millis at, const WriterChannel &channel);
    void writeBucket(const WriterModule &module, int slot, int level, const Bucket &bucket);
    void markUnknown(WriterModule &module, Millis at);
    void restate();
    void fail(const QString &why);
    void keepWithinLimits();
    void close();

    HistoryBatch m_batch;
    HistoryRetention m_retention;
    HistoryQueue::Callbacks &m_callbacks;
    // The forms of a change's row: a counter's value and total, another
    // channel's value, unknown.
    enum ChangeForm : std::size_t { kCounterRow, kValueRow, kUnknownRow };
    std::array<std::optional<QSqlQuery>, 3> m_insertChange;
    std::optional<QSqlQuery> m_insertModule, m_updateSeen;
    // The forms of a bucket's row, by level: every value, the values with
    // totals of 0, no value (nothing known of them).
    enum BucketForm : std::size_t { kAllValues, kNoTotals, kNoValues };
    std::array<std::array<std::optional<QSqlQuery>, 3>, kLevelCount> m_upsertBucket;
    std::optional<BucketRebuild> m_rebuild;
    // By the store's index of the module.
    std::unordered_map<int, WriterModule> m_modules;
    std::unordered_map<int, QString> m_names;
    // Writing fails since this time: told once; unknown from it once writing
    // works again.
    std::optional<Millis> m_failingSince;
    // The latest time heard of, from changes and ticks.
    Millis m_now = kNever;
    // m_now at the last commit that worked.
    Millis m_committedNow = kNever;
    bool m_trimming = false;
    // m_now when the rows of `recent` were last moved.
    Millis m_lastMove = kNever;
    bool m_closing = false;
    // The file is open and its tables made: commits are told from now on.
    bool m_opened = false;
};

} // namespace history
