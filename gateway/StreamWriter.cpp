#include "StreamWriter.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace {

// One write call at most: the lock is taken between calls to count what left.
constexpr std::size_t kChunk = 64 * 1024;

} // namespace

struct StreamWriter::Shared
{
    int descriptor = -1;
    std::size_t bound = kBound;
    DroppedLine droppedLine;

    std::mutex mutex;
    // The thread waits here for lines or the stop.
    std::condition_variable wake;
    // finish() waits here for the thread's end.
    std::condition_variable ended;
    std::string pending;
    // Taken by the thread and not yet written.
    std::size_t inFlight = 0;
    // Dropped since the last line that said so.
    std::uint64_t dropped = 0;
    std::uint64_t droppedTotal = 0;
    // Lines are dropped until the buffer has drained to half its bound, so
    // that a reader that keeps up only just does not get a count line
    // between every two lines.
    bool dropping = false;
    int error = 0;
    bool stopping = false;
    bool done = false;
    // Told of a failure; nullptr once it has gone.
    StreamWriter *owner = nullptr;

    void sayDropped()
    {
        if (dropped > 0)
            pending += droppedLine(std::exchange(dropped, 0));
        dropping = false;
    }
};

StreamWriter::StreamWriter(int descriptor, DroppedLine droppedLine, std::size_t bound, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->descriptor = descriptor;
    m_shared->bound = bound;
    m_shared->droppedLine = std::move(droppedLine);
    m_shared->owner = this;
    m_thread = std::thread(&StreamWriter::run, m_shared);
}

StreamWriter::~StreamWriter()
{
    finish(std::chrono::steady_clock::now());
}

bool StreamWriter::write(std::string_view line)
{
    Shared &shared = *m_shared;
    const std::lock_guard lock(shared.mutex);
    if (shared.error != 0)
        return false;
    if (shared.stopping)
        return true;
    const std::size_t held = shared.pending.size() + shared.inFlight;
    if (shared.dropping && held <= shared.bound / 2)
        shared.sayDropped();
    if (shared.dropping || shared.pending.size() + shared.inFlight + line.size() > shared.bound) {
        shared.dropping = true;
        ++shared.dropped;
        ++shared.droppedTotal;
        return true;
    }
    shared.pending += line;
    shared.wake.notify_one();
    return true;
}

int StreamWriter::error() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->error;
}

std::uint64_t StreamWriter::droppedLines() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->droppedTotal;
}

bool StreamWriter::finish(std::chrono::steady_clock::time_point deadline)
{
    if (!m_thread.joinable())
        return false;
    Shared &shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    shared.stopping = true;
    shared.wake.notify_one();
    const bool done = shared.ended.wait_until(lock, deadline, [&] { return shared.done; });
    const bool written = done && shared.error == 0;
    shared.owner = nullptr;
    lock.unlock();
    if (done)
        m_thread.join();
    else
        m_thread.detach();
    return written;
}

void StreamWriter::run(std::shared_ptr<Shared> sharedPointer)
{
    Shared &shared = *sharedPointer;
    std::unique_lock lock(shared.mutex);
    const auto end = [&] {
        shared.done = true;
        shared.ended.notify_all();
    };
    for (;;) {
        // The reader has taken everything: what was dropped is said now.
        if (shared.pending.empty())
            shared.sayDropped();
        if (shared.pending.empty()) {
            if (shared.stopping)
                return end();
            shared.wake.wait(lock);
            continue;
        }
        std::string batch;
        batch.swap(shared.pending);
        shared.inFlight = batch.size();
        std::size_t written = 0;
        while (written < batch.size()) {
            lock.unlock();
            const ssize_t count = ::write(shared.descriptor, batch.data() + written,
                                          std::min(batch.size() - written, kChunk));
            const int errorNumber = errno;
            if (count < 0 && (errorNumber == EAGAIN || errorNumber == EWOULDBLOCK)) {
                // A descriptor someone else made non-blocking: wait here, not in the loop.
                pollfd writable{shared.descriptor, POLLOUT, 0};
                ::poll(&writable, 1, -1);
            }
            lock.lock();
            if (count > 0) {
                written += std::size_t(count);
                shared.inFlight -= std::size_t(count);
                continue;
            }
            if (count < 0 && (errorNumber == EINTR || errorNumber == EAGAIN || errorNumber == EWOULDBLOCK))
                continue;
            shared.error = count < 0 ? errorNumber : EIO;
            shared.pending.clear();
            shared.inFlight = 0;
            shared.dropped = 0;
            // Queued to the owner's thread: told, never run, under the lock.
            if (shared.owner)
                emit shared.owner->failed(shared.error);
            return end();
        }
    }
}
