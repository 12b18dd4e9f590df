#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

// A descriptor (standard output, standard error) written by a thread of its
// own, so that the event loop never waits for whoever reads it: a pipe into
// a program that stopped reading, a terminal on hold, a journal that stalls.
// The loop only appends a line to a buffer; the thread writes the buffer as
// the reader takes it, with blocking writes on the descriptor as it was
// handed over (its file description is shared with the shell or the service
// manager, so its flags are left as they are).
//
// The buffer holds at most `bound` bytes. A line that does not fit is
// dropped and counted; once there is room again (the buffer drained to half
// of its bound) the count is said in one line, made by droppedLine, where
// the lines are missing, or when the buffer has emptied if no other line
// comes.
//
// A write that fails (EPIPE: the reader closed the pipe) ends the writing
// for good: what is buffered is let go, write() returns false from then on
// and failed() is told once, queued to the writer's own thread.
class StreamWriter : public QObject
{
    Q_OBJECT

public:
    static constexpr std::size_t kBound = 1024 * 1024;

    // The line, its line end included, that says how many were dropped.
    using DroppedLine = std::function<std::string(std::uint64_t dropped)>;

    // The descriptor stays the caller's.
    StreamWriter(int descriptor, DroppedLine droppedLine, std::size_t bound = kBound, QObject *parent = nullptr);
    // finish() with no time at all.
    ~StreamWriter() override;
    StreamWriter(const StreamWriter &) = delete;
    StreamWriter &operator=(const StreamWriter &) = delete;

    // Queues the line, line end included; never waits for the reader. True
    // when it is queued or dropped for want of room; false once writing
    // failed (error() says why).
    bool write(std::string_view line);
    // What the failed write failed with (errno); 0 while writing works.
    int error() const;
    // Lines dropped for want of room, all told.
    std::uint64_t droppedLines() const;

    // Gives what is buffered until the deadline to leave, then stops
    // writing; a thread that is still blocked in a write is left behind
    // (the process ends it) and never touches this object again. True when
    // everything buffered was written. Nothing is queued after it.
    bool finish(std::chrono::steady_clock::time_point deadline);

signals:
    void failed(int errorNumber);

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
