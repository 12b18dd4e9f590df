#include "FakeModule.h"
#include "LinkErrors.h"
#include "ModuleConnection.h"
#include "ModuleServer.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

using devicelink::ListIndexError;
using devicelink::ModuleConnection;
using devicelink::ModuleServer;
using devicelink::SocketError;

// Records the server's events as text, with the connection count at the time.
class LinkServerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QObject::connect(&server, &ModuleServer::listening, [this] {
            events.push_back(std::string("listening active=") + (server.isActive() ? "yes" : "no"));
        });
        QObject::connect(&server, &ModuleServer::clientConnected, [this](ModuleConnection *connection) {
            events.push_back("connect count=" + std::to_string(server.activeConnections()));
            if (onConnect)
                onConnect(connection);
        });
        QObject::connect(&server, &ModuleServer::accepted, [this](ModuleConnection *) {
            events.push_back("accept count=" + std::to_string(server.activeConnections()));
        });
        QObject::connect(&server, &ModuleServer::clientDisconnected, [this](ModuleConnection *connection) {
            events.push_back("disconnect count=" + std::to_string(server.activeConnections())
                             + (connection->isOpen() ? " open" : " closed"));
        });
    }

    quint16 open()
    {
        server.open(0);
        return server.listeningPort();
    }

    bool waitForEvents(std::size_t count)
    {
        return QTest::qWaitFor([&] { return events.size() >= count; }, FakeModule::kTimeoutMs);
    }

    ModuleServer server;
    std::vector<std::string> events;
    std::function<void(ModuleConnection *)> onConnect;
};

// Raised only once the socket listens, so a failing listen call can never
// leave the window showing "Listening".
TEST_F(LinkServerTest, ListeningIsRaisedOnceTheSocketListens)
{
    const quint16 port = open();
    EXPECT_NE(port, 0);
    EXPECT_TRUE(server.isActive());
    EXPECT_EQ(events, std::vector<std::string>{"listening active=yes"});

    server.open(0); // already open: nothing happens
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(LinkServerTest, ConnectionJoinsTheListThenConnectThenAccept)
{
    FakeModule module;
    ASSERT_TRUE(module.connectTo(open()));
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(events, (std::vector<std::string>{"listening active=yes", "connect count=1", "accept count=1"}));
    EXPECT_EQ(server.connection(0).remoteAddress(), "127.0.0.1");
}

TEST_F(LinkServerTest, ClosingInConnectDisconnectsAtOnceAndSkipsAccept)
{
    onConnect = [](ModuleConnection *connection) { connection->close(); };
    FakeModule module;
    ASSERT_TRUE(module.connectTo(open()));
    ASSERT_TRUE(module.waitUntilClosed());
    EXPECT_EQ(events, (std::vector<std::string>{"listening active=yes", "connect count=1", "disconnect count=1 open"}));
    EXPECT_EQ(server.activeConnections(), 0);
}

TEST_F(LinkServerTest, PeerLeavingIsReportedWhileStillListed)
{
    FakeModule module;
    ASSERT_TRUE(module.connectTo(open()));
    ASSERT_TRUE(waitForEvents(3));
    module.leave();
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(events.back(), "disconnect count=1 open");
    EXPECT_EQ(server.activeConnections(), 0);
}

TEST_F(LinkServerTest, CloseDropsEveryConnectionWithoutDisconnectEvents)
{
    FakeModule first, second;
    const quint16 port = open();
    ASSERT_TRUE(first.connectTo(port));
    ASSERT_TRUE(second.connectTo(port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.activeConnections() == 2; }, FakeModule::kTimeoutMs));
    const auto before = events.size();

    server.close();
    EXPECT_TRUE(first.waitUntilClosed());
    EXPECT_TRUE(second.waitUntilClosed());
    EXPECT_EQ(events.size(), before);
    EXPECT_FALSE(server.isActive());
    EXPECT_EQ(server.activeConnections(), 0);
    server.close(); // closing a closed server does nothing

    // The same port can be listened on again at once.
    EXPECT_NO_THROW(server.open(port));
    EXPECT_EQ(server.listeningPort(), port);
}

TEST_F(LinkServerTest, PortKeepsOnlyItsLow16Bits)
{
    QTcpServer probe; // find a free port, then free it
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    server.open(0x30000 + port);
    EXPECT_EQ(server.listeningPort(), port);
}

TEST_F(LinkServerTest, BindFailureNamesTheCallAndLeavesTheServerClosed)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    try {
        server.open(holder.serverPort());
        FAIL() << "bound a port in use";
    } catch (const SocketError &error) {
        // The system's own message, in the machine's language.
        EXPECT_EQ(error.what(), "Windows-Socket-Fehler: "s + std::strerror(EADDRINUSE) + " (98), auf API 'bind'");
    }
    EXPECT_FALSE(server.isActive());
    EXPECT_TRUE(events.empty());
}

TEST_F(LinkServerTest, SendingWithNoConnectionRaisesTheListIndexError)
{
    try {
        static_cast<void>(server.connection(0).sendText("GET /output?PW=&"));
        FAIL() << "sent without a connection";
    } catch (const ListIndexError &error) {
        EXPECT_STREQ(error.what(), "Der Index der Liste \u00fcberschreitet das Maximum (0)");
    }
}

class LaggingModuleTest : public LinkServerTest
{
protected:
    void SetUp() override
    {
        LinkServerTest::SetUp();
        ASSERT_TRUE(module.connectTo(open()));
        ASSERT_TRUE(waitForEvents(3));
        module.pauseReading();
    }

    // Commands of 1000 bytes, each numbered, so order and wholeness show.
    std::string sendNumbered()
    {
        std::string command = "GET /counter?PW=" + std::to_string(m_next++);
        command.resize(999, 'x');
        command += '&';
        lastWentOut = server.connection(0).sendText(command);
        return command;
    }

    qint64 waiting() const { return server.activeConnections() ? server.connection(0).bytesWaiting() : 0; }

    FakeModule module;
    bool lastWentOut = false; // what the last send said of its command

private:
    int m_next = 0;
};

TEST_F(LaggingModuleTest, CommandsTheNetworkCannotTakeYetFollowWholeAndInOrder)
{
    std::string expected;
    // Fill the network until our own write buffer has to hold some.
    while (waiting() == 0 && expected.size() < (64u << 20))
        expected += sendNumbered();
    ASSERT_GT(waiting(), 0);
    for (int i = 0; i < 3; ++i)
        expected += sendNumbered();
    EXPECT_EQ(server.activeConnections(), 1);

    module.resumeReading();
    ASSERT_TRUE(module.waitForBytes(qsizetype(expected.size())));
    EXPECT_EQ(module.received().size(), qsizetype(expected.size()));
    EXPECT_TRUE(module.received().toStdString() == expected);
}

// Let go by the very command that would take what waits past the bound: not
// one before, and not later. The operator hears why (the link timed out),
// and learns which commands never went out.
TEST_F(LaggingModuleTest, ModuleThatStopsReadingIsLetGoWithTheReason)
{
    std::vector<int> failures;
    int notSent = -1;
    ModuleConnection &connection = server.connection(0);
    QObject::connect(&connection, &ModuleConnection::failed, [&](int error) { failures.push_back(error); });
    QObject::connect(&connection, &ModuleConnection::commandsNotSent, [&](int count) { notSent = count; });

    std::size_t sent = 0;
    qint64 waitingBeforeLast = 0;
    std::size_t lastSize = 0;
    int queuedBeforeLast = 0;
    while (server.activeConnections() == 1 && sent < (64u << 20)) {
        waitingBeforeLast = waiting();
        if (waitingBeforeLast > 0)
            ++queuedBeforeLast;
        lastSize = sendNumbered().size();
        sent += lastSize;
        if (server.activeConnections() == 1) {
            ASSERT_TRUE(lastWentOut);
        }
    }
    ASSERT_EQ(server.activeConnections(), 0);
    EXPECT_FALSE(lastWentOut);
    EXPECT_LE(std::size_t(waitingBeforeLast), ModuleConnection::kMaxUnsentBytes);
    EXPECT_GT(std::size_t(waitingBeforeLast) + lastSize, ModuleConnection::kMaxUnsentBytes);
    EXPECT_EQ(failures, std::vector<int>{ETIMEDOUT});
    // The first command the network took only a part of (or none), and every
    // one after it but the refused last, never reached the module whole.
    EXPECT_EQ(notSent, queuedBeforeLast);
    EXPECT_EQ(events.back(), "disconnect count=1 open");
    module.resumeReading();
    EXPECT_TRUE(module.waitUntilClosed());
}

// The system's send buffer is kept small, so that what waits unsent is
// what the module has not taken: a module that stops reading is let go
// once about kMaxUnsentBytes wait on our side, beyond what its own receive
// buffer took, and not only after the megabytes a send buffer left to grow
// would have held for it.
TEST_F(LaggingModuleTest, TheSystemHoldsLittleForAModuleThatStopsReading)
{
    // Far more than the module's receive buffer and our send buffer hold
    // together, far less than a send buffer grown to its limit.
    constexpr std::size_t kHeldBeyondTheBound = 1 << 20;
    std::size_t sent = 0;
    while (server.activeConnections() == 1 && sent < (64u << 20))
        sent += sendNumbered().size();
    ASSERT_EQ(server.activeConnections(), 0);
    EXPECT_LT(sent, ModuleConnection::kMaxUnsentBytes + kHeldBeyondTheBound);
}

} // namespace
