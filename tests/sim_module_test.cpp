// The simulated module on a real socket: a QTcpServer on 127.0.0.1 plays the
// console. Waits run the event loop until a condition holds or a deadline
// passes; nothing depends on how long anything takes.

#include "CapturedOutput.h"
#include "SimulatedModule.h"
#include "Wait.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Bounds a wait that fails. A wait whose condition comes true ends then, so a generous bound costs
// a passing run nothing.
constexpr int kDeadlineMs = 10'000;
// Kept short so that reconnects happen soon within a test. StopEndsTheLinkForGood derives its
// quiet period from it, so raising it lengthens that test too.
constexpr std::chrono::milliseconds kShortRetry = 20ms;

template <typename Condition>
[[nodiscard]] bool eventually(Condition condition)
{
    // False means the deadline passed with the condition still unmet. Module and console share
    // this thread's event loop, so neither gets on with its socket work unless a test waits here.
    return waitUntil(condition, kDeadlineMs);
}

// Each test drives both ends: it writes commands on the console's socket and checks the reply
// bytes there, then compares them with the module's own state and with the counts its signals have
// raised. What a signal reports is waited for before it is relied on, since the two ends learn of
// a connect or a close at different moments.
class SimulatedModuleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so the console must be listening before the
        // module's options can be built from serverPort().
        ASSERT_TRUE(m_console.listen(QHostAddress::LocalHost, 0)) << m_console.errorString().toStdString();
        m_module = std::make_unique<SimulatedModule>(optionsFor(m_console.serverPort()));
        m_module->setRetryDelay(kShortRetry);
        // Connected before any test calls start(), so the first link or the first failure is
        // counted too.
        QObject::connect(m_module.get(), &SimulatedModule::connected, [this] { ++m_connects; });
        QObject::connect(m_module.get(), &SimulatedModule::disconnected, [this] { ++m_disconnects; });
        QObject::connect(m_module.get(), &SimulatedModule::connectFailed, [this] { ++m_failedAttempts; });
        QObject::connect(m_module.get(), &SimulatedModule::commandHandled, [this] { ++m_handled; });
        QObject::connect(m_module.get(), &SimulatedModule::commandRejected, [this] { ++m_rejected; });
    }

    static SimulatedModuleOptions optionsFor(quint16 port)
    {
        SimulatedModuleOptions options;
        options.port = port;
        // The commands in these tests must carry PW=pw to be accepted, and the Lf terminator below
        // is why the expected replies end in "\n".
        options.password = "pw";
        options.terminator = sim::Terminator::Lf;
        options.quiet = true;
        return options;
    }

    // The module's next link as the console sees it.
    QTcpSocket *acceptLink()
    {
        if (!eventually([this] { return m_console.hasPendingConnections(); }))
            return nullptr;
        // The server owns the socket it returns, so tests never delete it. The module may not have
        // noticed the link yet; tests that depend on that wait for isLinked() or m_connects as
        // well.
        return m_console.nextPendingConnection();
    }

    static QByteArray readExactly(QTcpSocket *link, qsizetype size)
    {
        // At the deadline whatever did arrive is returned, so the caller's comparison fails
        // showing the partial reply. Bytes beyond size stay in the socket for a later check.
        if (!eventually([&] { return link->bytesAvailable() >= size; }))
            return link->readAll();
        return link->read(size);
    }

    // Declared before m_module, so the module is destroyed first, while the console still exists.
    QTcpServer m_console;
    std::unique_ptr<SimulatedModule> m_module;
    int m_connects = 0;
    int m_disconnects = 0;
    int m_failedAttempts = 0;
    int m_handled = 0;
    int m_rejected = 0;
};

TEST_F(SimulatedModuleTest, ConnectsAndAnswersWithExactBytes)
{
    m_module->setCounter(3, 1234);
    m_module->start();
    QTcpSocket *link = acceptLink();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(eventually([this] { return m_module->isLinked(); }));
    EXPECT_EQ(m_connects, 1);

    // Three commands, each ended by "&". The third is cut inside its path and becomes "GET
    // /output?PW=pw&" only when the next write is joined to it.
    link->write("GET /counter3?PW=pw&GET /outputaccess?PW=pw&Mask=0010&State=0010&GET /out");
    link->write("put?PW=pw&");
    const QByteArray expected = "counter3;1234\noutput;0010\noutput;0010\n";
    EXPECT_EQ(readExactly(link, expected.size()), expected);
    // Mask and State are hexadecimal: "0010" is 0x010, bit 4 alone, not decimal ten.
    EXPECT_EQ(m_module->outputs(), 0x010);
    EXPECT_EQ(m_handled, 3);
}

TEST_F(SimulatedModuleTest, RefusedCommandsGetNoReplyAndTheLinkStaysUp)
{
    m_module->start();
    QTcpSocket *link = acceptLink();
    ASSERT_NE(link, nullptr);

    link->write("GET /outputaccess?PW=nope&Mask=0001&State=0001&GET /bogus?PW=pw&");
    // Both refusals are in before the valid command is sent. A reply to either would come ahead of
    // "output;0000" and spoil the comparison, and a refused write that took effect would show as
    // 0001.
    ASSERT_TRUE(eventually([this] { return m_rejected == 2; }));
    link->write("GET /output?PW=pw&");
    const QByteArray expected = "output;0000\n";
    EXPECT_EQ(readExactly(link, expected.size()), expected);
    EXPECT_EQ(link->bytesAvailable(), 0);
    EXPECT_EQ(link->state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(m_module->isLinked());
    EXPECT_EQ(m_disconnects, 0);
}

// Quiet, a console that polls with another password is told so once, then
// how many more were refused at the end of each fold, not a line a command;
// a new reason is said in full at once.
TEST_F(SimulatedModuleTest, QuietSaysARunOfRefusalsOnceThenHowMany)
{
    CapturedOutput output;
    // An hour cannot run out during the test, so the check below sees only the first refusal's
    // line; the other 35 of the 36 are still being counted.
    m_module->setRefusalFold(1h);
    m_module->start();
    QTcpSocket *link = acceptLink();
    ASSERT_NE(link, nullptr);
    QByteArray polls;
    for (int i = 0; i < 36; ++i)
        polls += "GET /output?PW=nope&";
    link->write(polls);
    ASSERT_TRUE(eventually([this] { return m_rejected == 36; }));
    ASSERT_EQ(output.written(), "no reply to GET /output?PW=***&: wrong password\n");

    // The fold ends: what it counted is said.
    m_module->setRefusalFold(20ms);
    ASSERT_TRUE(eventually([&] { return output.written().contains("35 more"); }));
    // The reason changes, so the first of the three is written in full and the other two become "2
    // more".
    link->write("GET /bogus?PW=pw&GET /bogus?PW=pw&GET /bogus?PW=pw&");
    ASSERT_TRUE(eventually([&] { return output.written().contains("2 more"); }));
    EXPECT_EQ(output.take(), "no reply to GET /output?PW=***&: wrong password\n"
                             "no reply to 35 more commands: wrong password\n"
                             "no reply to GET /bogus?PW=***&: unknown command\n"
                             "no reply to 2 more commands: unknown command\n");
    EXPECT_EQ(m_rejected, 39);
}

TEST_F(SimulatedModuleTest, ReconnectsAfterTheConsoleClosesTheLinkAndKeepsItsState)
{
    m_module->start();
    QTcpSocket *first = acceptLink();
    ASSERT_NE(first, nullptr);
    // 0801 sets bits 11 and 0. The second command stops right after "PW=", so the link closes with
    // an unfinished command pending.
    first->write("GET /outputaccess?PW=pw&Mask=0801&State=0801&GET /output?PW=");
    ASSERT_TRUE(eventually([this] { return m_handled == 1; }));
    first->disconnectFromHost();

    ASSERT_TRUE(eventually([this] { return m_disconnects == 1; }));
    QTcpSocket *second = acceptLink();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(eventually([this] { return m_connects == 2; }));

    // The half command of the first link must not combine with this.
    second->write("pw&GET /output?PW=pw&");
    const QByteArray expected = "output;0801\n";
    EXPECT_EQ(readExactly(second, expected.size()), expected);
    // Had the first link's tail been kept, "pw&" would have completed it into a valid command.
    // Refused on its own, it accounts for the single rejection.
    EXPECT_EQ(m_rejected, 1);
}

TEST_F(SimulatedModuleTest, DropLinkClosesAndComesBack)
{
    m_module->start();
    QTcpSocket *first = acceptLink();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(eventually([this] { return m_module->isLinked(); }));

    m_module->dropLink();
    EXPECT_TRUE(eventually([first] { return first->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(m_disconnects, 1);
    QTcpSocket *second = acceptLink();
    ASSERT_NE(second, nullptr);
    second->write("GET /input?PW=pw&");
    const QByteArray expected = "input;0000\n";
    EXPECT_EQ(readExactly(second, expected.size()), expected);
}

TEST_F(SimulatedModuleTest, RetriesUntilTheConsoleListens)
{
    // Read before close(), since a closed server reports port 0 and the module goes on trying this
    // one.
    const quint16 port = m_console.serverPort();
    m_console.close();
    m_module->start();
    // Three failures, not one, show that a failed retry leads to another.
    ASSERT_TRUE(eventually([this] { return m_failedAttempts >= 3; }));
    EXPECT_FALSE(m_module->isLinked());

    ASSERT_TRUE(m_console.listen(QHostAddress::LocalHost, port)) << m_console.errorString().toStdString();
    ASSERT_NE(acceptLink(), nullptr);
    EXPECT_TRUE(eventually([this] { return m_connects == 1; }));
}

TEST_F(SimulatedModuleTest, StopEndsTheLinkForGood)
{
    m_module->start();
    QTcpSocket *link = acceptLink();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(eventually([this] { return m_module->isLinked(); }));
    m_module->stop();
    EXPECT_TRUE(eventually([link] { return link->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_FALSE(m_module->isLinked());
    // Well past many retry delays, no new link may arrive; the close above proves events were processed.
    bool extraLink = false;
    // Connected only now, so the link accepted above does not count as an extra one.
    QObject::connect(&m_console, &QTcpServer::newConnection, [&extraLink] { extraLink = true; });
    QTimer done;
    done.setSingleShot(true);
    // 10 * 20 ms = 200 ms. The wait below keeps the event loop running, so a retry still pending
    // would get its chance to connect.
    done.start(10 * kShortRetry);
    EXPECT_TRUE(eventually([&done] { return !done.isActive(); }));
    EXPECT_FALSE(extraLink);
}

TEST(SimulatedModuleDemoTest, EachStepChangesTheInputsAndCountsTheirRisingEdges)
{
    SimulatedModuleOptions options;
    options.quiet = true;
    SimulatedModule module(options);
    // A start other than 0 shows that the demo adds to a counter rather than overwriting it:
    // channel 5 must end at 40 plus its rises.
    module.setCounter(5, 40);

    std::array<quint32, sim::kChannels> rises{};
    std::bitset<sim::kChannels> rose;
    quint16 previous = module.inputs();
    for (int step = 0; step < 2 * sim::kChannels; ++step) {
        module.stepInputsDemo();
        const quint16 inputs = module.inputs();
        EXPECT_NE(inputs, previous) << "step " << step;
        for (int channel = 0; channel < sim::kChannels; ++channel) {
            // Keeps only bits that went from 0 to 1. From 0b0011 to 0b0110 this leaves 0b0100:
            // channel 2 rose, channel 1 stayed on, and channel 0 fell, which counts nothing.
            if ((inputs & ~previous) & (1u << channel)) {
                ++rises[channel];
                rose.set(channel);
            }
        }
        previous = inputs;
    }
    // Without this, a channel that never rose would pass the comparison below with nothing counted
    // on either side.
    EXPECT_TRUE(rose.all()) << rose;
    for (int channel = 0; channel < sim::kChannels; ++channel)
        EXPECT_EQ(module.counter(channel), rises[channel] + (channel == 5 ? 40u : 0u)) << "channel " << channel;
}

TEST(SimulatedModuleDemoTest, TheDemoRunsOnItsOwnWhenAskedFor)
{
    QTcpServer console;
    ASSERT_TRUE(console.listen(QHostAddress::LocalHost, 0));
    SimulatedModuleOptions options;
    options.port = console.serverPort();
    options.inputsDemo = true;
    options.quiet = true;
    SimulatedModule module(options);
    module.start();
    // Nothing here calls stepInputsDemo(), so inputs and counters can only move if start() set the
    // demo going.
    EXPECT_TRUE(eventually([&module] { return module.inputs() != 0 && module.counters() != sim::Counters{}; }));
}

} // namespace
