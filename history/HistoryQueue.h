#pragma once

#include "HistorySlice.h"
#include "HistoryStore.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

// The hand-over from the event loop to the writer thread: what the store
// gives (HistoryItem), the bounded queue that carries it, and the thread that
// takes it out and hands it to the writer, committing about once a second.
// Nothing here touches SQLite: that is the writer's (HistoryWriter.h).
namespace history {

// What the event loop hands the writer thread.
struct HistoryItem
{
    enum class Kind : std::uint8_t {
        Module,  // module index `module` is called `name` from now on
        Record,  // slot's value (and total) from `at` on
        Unknown, // every channel of the module unknown from `at` on
        Tick,    // the time is `at`: what is known lasts until then
    };
    Kind kind = Kind::Record;
    std::uint8_t slot = 0;
    int module = 0;
    Millis at = 0;
    double value = 0;
    double total = 0;
    QString name = {};
};

// The bounded queue from the event loop to the writer thread, and the
// thread. The loop's side never waits for the writer: the lock is held only
// to move items in or out, never across SQLite work. The writer sleeps
// while a batch fills: it is woken by the first item after it went idle, by
// a thousand or so items waiting and by stop(), not by every item, so that a change
// costs the loop no wake-up of another thread, and the writer takes a
// second's items at once.
class HistoryQueue
{
public:
    struct Callbacks
    {
        // From the writer thread: the caller passes them on to its loop.
        std::function<void(const QString &)> failed;
        std::function<void()> committed;
    };

    HistoryQueue(std::size_t capacity, Callbacks callbacks);
    // Stops the writer (see stop()) if still running.
    ~HistoryQueue();

    // Starts the writer thread on the file and waits for it to have opened
    // the file and made its tables: empty, or why not (the thread has then
    // ended).
    QString start(const QString &file, HistoryLimits limits, Millis now);
    // False when full, unless `always` (what a store says as it closes).
    bool push(HistoryItem item, bool always = false);
    std::size_t size() const;
    // Everything queued is written, every module's channels unknown from
    // `at`, the last commit made; then the thread ends.
    void stop(Millis at);

private:
    void run(QString file, HistoryLimits limits, Millis now, std::promise<QString> opened);
    // How many items waiting wake the writer before its batch is due.
    std::size_t wakeAt() const;

    const std::size_t m_capacity;
    Callbacks m_callbacks;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<HistoryItem> m_items;
    // The writer waits for a first item, with no batch open: the next push
    // wakes it.
    bool m_writerIdle = false;
    bool m_stopping = false;
    Millis m_stopAt = 0;
    std::thread m_thread;
};

} // namespace history
