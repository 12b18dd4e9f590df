// The simulated module acting like small embedded hardware: replies that
// leave in pieces, an application that hangs while its TCP stack runs on, a
// module that stops reading its socket. A plain QTcpServer on 127.0.0.1 plays
// the console and records every read. Waits run the event loop until a
// condition holds or a deadline passes; no assertion depends on timing.

#include "NamedCases.h"
#include "SimulatedModule.h"
#include "Wait.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kDeadlineMs = 20'000;
constexpr std::chrono::milliseconds kShortRetry = 20ms;
const QByteArray kReadOutputs = "GET /output?PW=pw&";
const QByteArray kOutputsReply = "output;0000\n";
const QByteArray kReadCounters = "GET /counter?PW=pw&";
const QByteArray kCountersReply = "counter;0;0;0;0;0;0;0;0;0;0;0;0\n"; // 32 bytes

template <typename Condition>
[[nodiscard]] bool eventually(Condition condition)
{
    return waitUntil(condition, kDeadlineMs);
}

// Runs the event loop for a while, for checks that something does NOT happen.
void keepRunningFor(std::chrono::milliseconds span)
{
    QTimer done;
    done.setSingleShot(true);
    done.start(span);
    ASSERT_TRUE(eventually([&done] { return !done.isActive(); }));
}

QByteArray joined(const std::vector<QByteArray> &reads)
{
    QByteArray all;
    for (const QByteArray &read : reads)
        all += read;
    return all;
}

// Where each piece ends in the stream of these replies, every reply cut into
// pieces of its own.
std::set<qsizetype> pieceEnds(const std::vector<QByteArray> &replies, int pieceSize)
{
    std::set<qsizetype> ends;
    qsizetype start = 0;
    for (const QByteArray &reply : replies) {
        for (qsizetype at = pieceSize; at < reply.size(); at += pieceSize)
            ends.insert(start + at);
        start += reply.size();
        ends.insert(start);
    }
    return ends;
}

class SimulatedModuleFieldTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_console.listen(QHostAddress::LocalHost, 0)) << m_console.errorString().toStdString();
    }

    SimulatedModuleOptions options() const
    {
        SimulatedModuleOptions options;
        options.port = m_console.serverPort();
        options.password = "pw";
        options.terminator = sim::Terminator::Lf;
        options.quiet = true;
        return options;
    }

    // Starts the module and accepts its link; every read the console makes
    // on it lands in m_reads.
    void startModule(const SimulatedModuleOptions &options)
    {
        m_module = std::make_unique<SimulatedModule>(options);
        m_module->setRetryDelay(kShortRetry);
        QObject::connect(m_module.get(), &SimulatedModule::connectFailed, [this] { ++m_failedAttempts; });
        QObject::connect(m_module.get(), &SimulatedModule::commandHandled, [this] { ++m_handled; });
        QObject::connect(m_module.get(), &SimulatedModule::commandRejected,
                         [this](const QByteArray &, const QString &reason) { m_rejections.push_back(reason); });
        m_module->start();
        ASSERT_NO_FATAL_FAILURE(acceptLink());
    }

    void acceptLink()
    {
        ASSERT_TRUE(eventually([this] { return m_console.hasPendingConnections(); }));
        m_link = m_console.nextPendingConnection();
        m_reads.clear();
        QObject::connect(m_link, &QTcpSocket::readyRead, [this, link = m_link] { m_reads.push_back(link->readAll()); });
        ASSERT_TRUE(eventually([this] { return m_module->isLinked(); }));
    }

    void send(const QByteArray &bytes)
    {
        m_link->write(bytes);
        m_link->flush();
    }

    // Everything received once `size` bytes are in, or what came before the deadline.
    QByteArray receive(qsizetype size)
    {
        (void)eventually([this, size] { return joined(m_reads).size() >= size; });
        return joined(m_reads);
    }

    QTcpServer m_console;
    std::unique_ptr<SimulatedModule> m_module;
    QTcpSocket *m_link = nullptr;
    std::vector<QByteArray> m_reads; // one entry per readyRead on the console's side
    int m_failedAttempts = 0;
    int m_handled = 0;
    std::vector<QString> m_rejections;
};

// --- Replies in pieces ---

struct SplitCase : cases::Named
{
    bool fromOptions; // else set at run time
    int bytes;
    std::chrono::milliseconds gap;
};

class SplitReplyTest : public cases::Test<SplitCase, SimulatedModuleFieldTest>
{
protected:
    void startSplitting()
    {
        const SplitCase &param = GetParam();
        SimulatedModuleOptions moduleOptions = options();
        if (param.fromOptions) {
            moduleOptions.splitBytes = param.bytes;
            moduleOptions.splitGap = param.gap;
        }
        ASSERT_NO_FATAL_FAILURE(startModule(moduleOptions));
        if (!param.fromOptions)
            m_module->setSplit(param.bytes, param.gap);
        EXPECT_EQ(m_module->splitBytes(), param.bytes);
        EXPECT_EQ(m_module->splitGap(), param.gap);
    }

    // Loopback does not cut segments, so every read ends where a piece ends;
    // only the last piece of a reply may be short.
    void expectWholePieces(const std::vector<QByteArray> &replies) const
    {
        const std::set<qsizetype> ends = pieceEnds(replies, GetParam().bytes);
        qsizetype end = 0;
        for (const QByteArray &read : m_reads) {
            end += read.size();
            EXPECT_TRUE(ends.count(end)) << "a read ends at byte " << end << ": " << read.toStdString();
        }
    }
};

TEST_P(SplitReplyTest, AReplyArrivesInSeveralReadsOfWholePieces)
{
    ASSERT_NO_FATAL_FAILURE(startSplitting());
    send(kReadCounters);
    EXPECT_EQ(receive(kCountersReply.size()), kCountersReply);

    // Pieces written back to back may join on the wire; with a gap they do not.
    if (GetParam().gap > 0ms) {
        EXPECT_GT(m_reads.size(), 1u);
    }
    expectWholePieces({kCountersReply});
}

TEST_P(SplitReplyTest, BackToBackCommandsGetWholeRepliesInOrder)
{
    ASSERT_NO_FATAL_FAILURE(startSplitting());
    const std::vector<QByteArray> replies = {"output;0801\n", kCountersReply, "input;0000\n", "output;0801\n"};
    const QByteArray expected = joined(replies);
    send("GET /outputaccess?PW=pw&Mask=0801&State=0801&" + kReadCounters + "GET /input?PW=pw&");
    // With a gap, this one arrives while the replies above still go out in pieces.
    ASSERT_TRUE(eventually([this] { return !m_reads.empty(); }));
    send(kReadOutputs);
    EXPECT_EQ(receive(expected.size()), expected);
    EXPECT_EQ(m_handled, 4);
    EXPECT_EQ(m_module->replyBytesWaiting(), 0);
    expectWholePieces(replies);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, SplitReplyTest,
    testing::Values(SplitCase{"FourBytesFortyMsFromOptions", true, 4, 40ms},
                    SplitCase{"FiveBytesFortyMsAtRunTime", false, 5, 40ms},
                    SplitCase{"OneByteBackToBack", false, 1, 0ms},
                    SplitCase{"ThreeBytesBackToBackFromOptions", true, 3, 0ms}),
    cases::byName);

TEST_F(SimulatedModuleFieldTest, SplittingCanBeSwitchedOffAgain)
{
    SimulatedModuleOptions moduleOptions = options();
    moduleOptions.splitBytes = 4;
    moduleOptions.splitGap = 40ms;
    ASSERT_NO_FATAL_FAILURE(startModule(moduleOptions));
    m_module->setSplit(0, 0ms);
    send(kReadCounters);
    EXPECT_EQ(receive(kCountersReply.size()), kCountersReply);
    EXPECT_EQ(m_reads.size(), 1u);
}

TEST_F(SimulatedModuleFieldTest, PiecesLeftWhenTheLinkDropsNeverReachTheNextLink)
{
    SimulatedModuleOptions moduleOptions = options();
    moduleOptions.splitBytes = 4;
    moduleOptions.splitGap = 100ms;
    ASSERT_NO_FATAL_FAILURE(startModule(moduleOptions));
    send(kReadCounters);
    ASSERT_TRUE(eventually([this] { return !m_reads.empty(); }));
    m_module->dropLink();
    EXPECT_TRUE(eventually([this] { return m_module->replyBytesWaiting() == 0; }));

    ASSERT_NO_FATAL_FAILURE(acceptLink());
    send(kReadOutputs);
    EXPECT_EQ(receive(kOutputsReply.size()), kOutputsReply);
    // Were what was left of the counters reply still queued, some of it would
    // come before the reply to the next read.
    send(kReadOutputs);
    EXPECT_EQ(receive(2 * kOutputsReply.size()), kOutputsReply + kOutputsReply);
}

// --- A slow module ---

TEST_F(SimulatedModuleFieldTest, HeldRepliesComeNoSoonerThanTheDelayInOrderAndNeverOnTheNextLink)
{
    SimulatedModuleOptions moduleOptions = options();
    moduleOptions.replyDelay = 300ms;
    ASSERT_NO_FATAL_FAILURE(startModule(moduleOptions));
    QElapsedTimer sinceSent;
    sinceSent.start();
    send(kReadCounters + kReadOutputs);
    // Both handled at once; their replies wait, and then come in order.
    ASSERT_TRUE(eventually([this] { return m_handled == 2; }));
    EXPECT_TRUE(m_reads.empty());
    EXPECT_EQ(m_module->replyBytesWaiting(), kCountersReply.size() + kOutputsReply.size());
    EXPECT_EQ(receive(kCountersReply.size() + kOutputsReply.size()), kCountersReply + kOutputsReply);
    // The steady clock held them at least that long from when they were
    // handled, which is after they were sent.
    EXPECT_GE(sinceSent.elapsed(), 300);

    // A reply held when the link drops is forgotten with it.
    send(kReadOutputs);
    ASSERT_TRUE(eventually([this] { return m_handled == 3; }));
    m_module->dropLink();
    EXPECT_TRUE(eventually([this] { return m_module->replyBytesWaiting() == 0; }));
    ASSERT_NO_FATAL_FAILURE(acceptLink());
    send(kReadCounters);
    EXPECT_EQ(receive(kCountersReply.size()), kCountersReply);
}

TEST_F(SimulatedModuleFieldTest, ANegativeSplitIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(startModule(options()));
    EXPECT_THROW(m_module->setSplit(-1, 0ms), std::out_of_range);
    EXPECT_THROW(m_module->setSplit(4, -1ms), std::out_of_range);
    EXPECT_EQ(m_module->splitBytes(), 0);
}

// --- A hung application ---

TEST_F(SimulatedModuleFieldTest, NotAnsweringReadsCommandsButNeitherRepliesNorSwitches)
{
    ASSERT_NO_FATAL_FAILURE(startModule(options()));
    EXPECT_TRUE(m_module->isAnswering());
    m_module->setAnswering(false);
    EXPECT_FALSE(m_module->isAnswering());

    send("GET /outputaccess?PW=pw&Mask=0FFF&State=0FFF&" + kReadOutputs);
    // Both commands were taken off the link and cut: the stack still reads.
    ASSERT_TRUE(eventually([this] { return m_rejections.size() == 2; }));
    for (const QString &reason : m_rejections)
        EXPECT_EQ(reason, QStringLiteral("not answering"));
    EXPECT_EQ(m_handled, 0);
    EXPECT_EQ(m_module->outputs(), 0);

    // Had either command been answered, its reply would come first.
    m_module->setAnswering(true);
    send(kReadOutputs);
    EXPECT_EQ(receive(kOutputsReply.size()), kOutputsReply);
    EXPECT_EQ(m_handled, 1);
}

// --- A module that stops reading ---

struct StallCase : cases::Named
{
    int receiveBufferSize; // the module's SO_RCVBUF, 0 for the system default
    qint64 kernelSlack;    // more than the kernel buffers on both sides hold together
};

using NotReadingTest = cases::Test<StallCase, SimulatedModuleFieldTest>;

TEST_P(NotReadingTest, WhatTheConsoleSendsStaysUnsentUntilReadingResumes)
{
    // With the console's send buffer made small, the kernel buffers on both
    // sides hold a few hundred KiB at most: the rest must pile up in the
    // console's own buffer when the module takes nothing. Were the module's Qt
    // socket still reading into its own, unlimited buffer, the console's would
    // drain to nothing.
    constexpr int kCommands = 64 * 1024; // 1152 KiB
    constexpr int kConsoleSendBuffer = 16 * 1024;
    SimulatedModuleOptions moduleOptions = options();
    moduleOptions.receiveBufferSize = GetParam().receiveBufferSize;
    ASSERT_NO_FATAL_FAILURE(startModule(moduleOptions));
    m_module->setReading(false);
    EXPECT_FALSE(m_module->isReading());

    m_link->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kConsoleSendBuffer);
    const QByteArray commands = kReadOutputs.repeated(kCommands);
    send(commands);
    keepRunningFor(500ms);
    EXPECT_GT(m_link->bytesToWrite(), commands.size() - GetParam().kernelSlack)
        << "the console's unsent bytes of " << commands.size();
    EXPECT_EQ(m_handled, 0);
    EXPECT_TRUE(m_reads.empty());

    m_module->setReading(true);
    EXPECT_TRUE(m_module->isReading());
    const QByteArray expected = kOutputsReply.repeated(kCommands);
    EXPECT_TRUE(receive(expected.size()) == expected) << "received " << joined(m_reads).size() << " bytes";
    EXPECT_EQ(m_handled, kCommands);
    EXPECT_EQ(m_link->bytesToWrite(), 0);
}

INSTANTIATE_TEST_SUITE_P(ReceiveBuffers, NotReadingTest,
                         testing::Values(StallCase{"SystemDefault", 0, 768 * 1024}, StallCase{"Small", 4096, 128 * 1024}),
                         cases::byName);

TEST_F(SimulatedModuleFieldTest, ALinkClosedWhileTheModuleDoesNotReadEndsOnceItReads)
{
    ASSERT_NO_FATAL_FAILURE(startModule(options()));
    m_module->setReading(false);
    send(kReadOutputs);
    m_link->disconnectFromHost();
    ASSERT_TRUE(eventually([this] { return m_link->state() == QAbstractSocket::UnconnectedState; }));

    m_module->setReading(true);
    // The command that waited meets a closed link; the module comes back and
    // answers on the next.
    ASSERT_NO_FATAL_FAILURE(acceptLink());
    send(kReadOutputs);
    EXPECT_EQ(receive(kOutputsReply.size()), kOutputsReply);
}

// A small receive buffer is set on the socket before it connects; the module
// must still retry, link and answer, and come back after the console closes.
TEST_F(SimulatedModuleFieldTest, ASmallReceiveBufferStillRetriesLinksAndAnswers)
{
    SimulatedModuleOptions moduleOptions = options();
    moduleOptions.receiveBufferSize = 4096;
    const quint16 port = m_console.serverPort();
    m_console.close();
    m_module = std::make_unique<SimulatedModule>(moduleOptions);
    m_module->setRetryDelay(kShortRetry);
    QObject::connect(m_module.get(), &SimulatedModule::connectFailed, [this] { ++m_failedAttempts; });
    m_module->start();
    ASSERT_TRUE(eventually([this] { return m_failedAttempts >= 3; }));

    ASSERT_TRUE(m_console.listen(QHostAddress::LocalHost, port)) << m_console.errorString().toStdString();
    ASSERT_NO_FATAL_FAILURE(acceptLink());
    send(kReadOutputs);
    EXPECT_EQ(receive(kOutputsReply.size()), kOutputsReply);

    m_link->disconnectFromHost();
    ASSERT_TRUE(eventually([this] { return !m_module->isLinked(); }));
    ASSERT_NO_FATAL_FAILURE(acceptLink());
    send(kReadOutputs);
    EXPECT_EQ(receive(kOutputsReply.size()), kOutputsReply);
}

} // namespace
