#include "HistoryQueue.h"

#include "HistoryWriter.h"

#include <algorithm>
#include <chrono>

namespace history {

namespace {

using namespace std::chrono_literals;

// Commits about once a second: a kill loses at most that.
constexpr auto kCommitInterval = 1s;
// The writer is woken to take the items once this many wait, so that the
// queue's buffers stay small (a hundred busy modules give some 2,400 a
// second) and a generator never waits for a second to pass.
constexpr std::size_t kWakeAt = 1024;

} // namespace

HistoryQueue::HistoryQueue(std::size_t capacity, Callbacks callbacks)
    : m_capacity(capacity), m_callbacks(std::move(callbacks))
{
}

std::size_t HistoryQueue::wakeAt() const
{
    return std::max<std::size_t>(1, std::min(kWakeAt, m_capacity / 4));
}

HistoryQueue::~HistoryQueue()
{
    if (m_thread.joinable())
        stop(0);
}

QString HistoryQueue::start(const QString &file, HistoryLimits limits, Millis now)
{
    std::promise<QString> opened;
    std::future<QString> result = opened.get_future();
    m_thread = std::thread(&HistoryQueue::run, this, file, limits, now, std::move(opened));
    QString why = result.get();
    if (!why.isEmpty())
        m_thread.join();
    return why;
}

bool HistoryQueue::push(HistoryItem item, bool always)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_items.size() >= m_capacity && !always)
            return false;
        m_items.push_back(std::move(item));
        wake = m_writerIdle || m_items.size() == wakeAt();
        m_writerIdle = false;
    }
    if (wake)
        m_wake.notify_one();
    return true;
}

std::size_t HistoryQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

void HistoryQueue::stop(Millis at)
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_stopAt = at;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void HistoryQueue::run(QString file, HistoryLimits limits, Millis now, std::promise<QString> opened)
{
    HistoryWriter writer(limits, m_callbacks);
    if (QString why = writer.open(file, now); !why.isEmpty()) {
        opened.set_value(why);
        return;
    }
    opened.set_value({});
    // The two buffers swap: each keeps the room it grew to.
    std::vector<HistoryItem> taken;
    auto batchDeadline = std::chrono::steady_clock::now() + kCommitInterval;
    for (;;) {
        bool stopping = false;
        Millis stopAt = 0;
        {
            std::unique_lock lock(m_mutex);
            if (writer.batchOpen()) {
                // The batch's items are taken when it is due, unless the
                // queue fills sooner.
                m_wake.wait_until(lock, batchDeadline, [this] {
                    return m_stopping || m_items.size() >= wakeAt();
                });
            } else if (m_items.empty() && !m_stopping) {
                m_writerIdle = true;
                m_wake.wait(lock, [this] { return !m_items.empty() || m_stopping; });
                m_writerIdle = false;
            }
            taken.swap(m_items);
            stopping = m_stopping;
            stopAt = m_stopAt;
        }
        if (!taken.empty() && !writer.batchOpen())
            batchDeadline = std::chrono::steady_clock::now() + kCommitInterval;
        for (const HistoryItem &item : taken) {
            writer.take(item);
            if (writer.batchFull())
                writer.commit();
        }
        taken.clear();
        if (stopping) {
            writer.finish(stopAt);
            return;
        }
        if (writer.batchOpen() && std::chrono::steady_clock::now() >= batchDeadline)
            writer.commit();
    }
}

} // namespace history
