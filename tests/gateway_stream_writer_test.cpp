// Standard output and error as the gateway writes them: a bounded buffer
// written by a thread of its own, so that a reader that stops reading never
// holds the caller; what does not fit is dropped, counted and said once the
// reader catches up; the end waits for a reader only until a deadline.

#include "StreamWriter.h"
#include "Wait.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBound = 64 * 1024;
constexpr int kTimeoutMs = 10000;

std::string droppedLine(std::uint64_t dropped)
{
    return "dropped " + std::to_string(dropped) + "\n";
}

// A pipe whose reader the test is: read when the test says so.
class Pipe
{
public:
    Pipe()
    {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        m_read = ends[0];
        m_write = ends[1];
        ::fcntl(m_read, F_SETFL, O_NONBLOCK);
    }
    ~Pipe()
    {
        ::close(m_read);
        if (m_write >= 0)
            ::close(m_write);
    }
    int writeEnd() const { return m_write; }
    // Bytes in the pipe, not yet read.
    int held() const
    {
        int bytes = 0;
        ::ioctl(m_read, FIONREAD, &bytes);
        return bytes;
    }
    void closeReadEnd()
    {
        ::close(m_read);
        m_read = -1;
    }

    // Reads what is there now.
    const QByteArray &read()
    {
        char buffer[65536];
        ssize_t count;
        while ((count = ::read(m_read, buffer, sizeof buffer)) > 0)
            m_bytes.append(buffer, count);
        return m_bytes;
    }

private:
    int m_read = -1;
    int m_write = -1;
    QByteArray m_bytes;
};

// As in the gateway, a write to a pipe nobody reads fails with EPIPE
// instead of ending the program (a writer left blocked at a test's end
// meets it when the pipe closes).
class StreamWriterTest : public testing::Test
{
protected:
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

// A line of the test: its number, padded to 100 bytes.
std::string numbered(int n)
{
    std::string line = std::to_string(n);
    line.resize(99, '.');
    return line + '\n';
}

// Far more than the pipe and the buffer hold, written while nobody reads:
// no write waits, the lines that do not fit are dropped, and once the
// reader reads, everything kept comes in order, with one line saying how
// many were dropped where they are missing.
TEST_F(StreamWriterTest, AReaderThatStallsHoldsNothingAndHearsWhatWasDropped)
{
    constexpr int kLines = 20000; // 2 MB against 64 KiB of pipe and 64 KiB of buffer
    Pipe pipe;
    StreamWriter writer(pipe.writeEnd(), droppedLine, kBound);
    for (int n = 0; n < kLines; ++n)
        ASSERT_TRUE(writer.write(numbered(n)));
    EXPECT_GT(writer.droppedLines(), 0u);

    // The count line comes only once the buffer has emptied. Lines the loop
    // wrote after an earlier count may still be dropping then: wait for the
    // count lines to have said every line dropped, so the buffer is empty
    // and no longer dropping.
    const auto countsSaid = [&] {
        std::uint64_t said = 0;
        for (const QByteArray &line : pipe.read().split('\n')) {
            if (line.startsWith("dropped "))
                said += line.mid(8).toULongLong();
        }
        return said;
    };
    ASSERT_TRUE(waitUntil([&] { return countsSaid() == writer.droppedLines(); }, kTimeoutMs));
    // A last line after it.
    ASSERT_TRUE(writer.write(numbered(kLines)));
    ASSERT_TRUE(waitUntil([&] { return pipe.read().endsWith(QByteArray::fromStdString(numbered(kLines))); },
                          kTimeoutMs));

    std::uint64_t kept = 0;
    std::uint64_t dropped = 0;
    int next = 0;
    for (const QByteArray &line : pipe.read().split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.startsWith("dropped ")) {
            dropped += line.mid(8).toULongLong();
            continue;
        }
        const int n = line.left(line.indexOf('.')).toInt();
        EXPECT_GE(n, next) << "out of order: " << line.toStdString();
        next = n + 1;
        ++kept;
    }
    EXPECT_EQ(kept + dropped, std::uint64_t(kLines) + 1);
    EXPECT_EQ(dropped, writer.droppedLines());
    EXPECT_TRUE(writer.finish(std::chrono::steady_clock::now() + 5s));
}

// The end gives a reader that never reads until the deadline, no longer.
TEST_F(StreamWriterTest, TheEndDoesNotWaitForAReaderThatNeverReads)
{
    Pipe pipe;
    StreamWriter writer(pipe.writeEnd(), droppedLine, kBound);
    // The pipe full first, then the buffer.
    int n = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int line = 0; line < 10; ++line)
                writer.write(numbered(n++));
            return pipe.held() > 60000;
        },
        kTimeoutMs));
    for (int more = 0; more < 1000; ++more)
        ASSERT_TRUE(writer.write(numbered(n++)));
    EXPECT_FALSE(writer.finish(std::chrono::steady_clock::now() + 100ms));
}

// A reader that goes away: the writer says so once, and takes no more lines.
TEST_F(StreamWriterTest, AReaderThatGoesAwayIsToldOnce)
{
    Pipe pipe;
    StreamWriter writer(pipe.writeEnd(), droppedLine, kBound);
    std::vector<int> failures;
    QObject::connect(&writer, &StreamWriter::failed, [&](int errorNumber) { failures.push_back(errorNumber); });
    pipe.closeReadEnd();
    ASSERT_TRUE(writer.write("first\n"));
    ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }, kTimeoutMs));
    EXPECT_EQ(failures, std::vector<int>{EPIPE});
    EXPECT_EQ(writer.error(), EPIPE);
    EXPECT_FALSE(writer.write("second\n"));
    QCoreApplication::processEvents();
    EXPECT_EQ(failures.size(), 1u);
}

} // namespace
