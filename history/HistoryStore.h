#pragma once

#include "HistorySlice.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <QHash>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace history {

class HistoryQueue;
struct HistoryItem;

// How much of the past a history file keeps: rows older than `days` go, and
// when the file's pages pass `maxBytes` the oldest rows go first.
struct HistoryLimits
{
    int days = 90;
    qint64 maxBytes = qint64(1) << 30;
};

// Writes a module's (or many modules') history into an SQLite file: every
// change of each output and input, each counter's value with its total, and
// the stretches nothing was known of; as it writes, a summary of each minute
// and each hour of every channel, so that a long range reads few rows.
//
// All SQLite work stands on a writer thread of the store's own, with its own
// connection: record() and markUnknown() put what they are given into a
// bounded queue and return at once. The writer commits what it took about
// once a second (WAL, synchronous=NORMAL), so no disk sync ever holds the
// event loop, and a kill loses at most the last second or so. When the
// queue is full (a disk that stalls for many seconds) what does not fit is
// dropped, and the module's channels read unknown from the first change
// dropped until each is recorded again; that is told through failed() too.
//
// A write that fails (a full disk, a file made unwritable) is told once
// through failed(); the writer goes on taking changes and tries again with
// each commit, and the stretch it could not write reads unknown once it
// writes again. Each channel whose rows were lost has its value written
// afresh when writing works again, so nothing stays unknown that the store
// knows.
//
// Bounded: after each commit the writer measures the file as SQLite's pages
// in use (page_count less freelist_count, times page_size). Past 85% of
// maxBytes the oldest rows of every table go, an eighth of the time kept at
// a time, until it is under 75%, and the pages freed go back to the system
// (the file is made with auto_vacuum=INCREMENTAL); a batch is committed by
// 10,000 rows at the latest, so the file passes the bound by one batch at
// most. Rows older than `days` go once an hour (at an hour's start). Each
// channel's value at the cut stays, as a row at the cut, so what is kept
// starts known. While the file is open its journal (-wal) adds up to some
// 4 MiB beside it; it goes with the last close.
//
// When the store closes (or opens a file a program ended without closing),
// every module's channels become unknown from then on: the file never claims
// a value across a time the program was not there.
class HistoryStore : public QObject
{
    Q_OBJECT

public:
    // Milliseconds since the epoch, read on the thread the store lives on.
    using Clock = std::function<Millis()>;
    // What the queue holds at most: some 18 s of a hundred modules whose 36
    // channels all change each second.
    static constexpr std::size_t kQueueCapacity = std::size_t(1) << 16;

    explicit HistoryStore(QObject *parent = nullptr);
    HistoryStore(Clock clock, QObject *parent = nullptr);
    ~HistoryStore() override;

    // Opens (creates) the file; refuses one another user can write, or one
    // in a folder another user can write in (as the audit log's folder is
    // refused). Empty when open, else why not, in one line. Waits for the
    // writer to have opened the file and made its tables, as opening any
    // file does: no later write waits. A store opens one file, once.
    QString open(const QString &file, HistoryLimits limits = {});
    bool isOpen() const { return m_queue != nullptr; }

    // A channel's value from `at` on: 0/1 for an output or input; a counter's
    // value as read and its total (which carries on across module resets).
    // Never blocks. A time earlier than the channel's last change, or the
    // same, is taken as a millisecond after it, so that every change stays,
    // in order; one earlier than the time the writer has taken the channel's
    // value on to (the store's last tick, while the channel is known) is
    // taken as that time. A channel nothing is known of takes the time given:
    // a program may record a past it replays.
    void record(const QString &module, protocol::Group group, int channel, Millis at, double value,
                double total = 0);
    // From `at` nothing is known of the module's channels (no module, a dead
    // link) until each is recorded again.
    void markUnknown(const QString &module, Millis at);

    // Changes given and not yet taken by the writer: for a program that
    // feeds a day at once (a generator), to wait for room; never needed on
    // the event loop.
    std::size_t queued() const;
    // More than half the queue waits for the writer: a generator waits
    // until it is not.
    bool backedUp() const { return queued() > kQueueCapacity / 2; }
    // Changes dropped since the store opened, the queue being full.
    quint64 dropped() const { return m_droppedCount; }

signals:
    // Said once when writing starts failing (a full disk, an unwritable
    // file), and not again until it has worked once more.
    void failed(const QString &why);
    // A commit is on the disk (as far as synchronous=NORMAL takes it): what
    // was recorded before it can be read from the file.
    void committed();

private:
    void tick();
    // The module's index for the writer, told to it the first time; -1
    // when that did not fit in the queue.
    int moduleIndex(const QString &module);
    bool push(HistoryItem item, int index, Millis at);
    bool dropped(int index, Millis at);

    Clock m_clock;
    std::unique_ptr<HistoryQueue> m_queue;
    QTimer m_ticks;
    QHash<QString, int> m_moduleIndexes;
    // By module index: the time of the first change dropped since the last
    // that fit.
    std::vector<std::optional<Millis>> m_lostSince;
    quint64 m_droppedCount = 0;
    bool m_droppedTold = false;
};

} // namespace history
