#include "CommandSender.h"
#include "FakeModule.h"
#include "LinkErrors.h"
#include "ModuleConnection.h"
#include "ModuleServer.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using devicelink::CommandSender;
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
        server.setPort(0);
        server.open();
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

TEST_F(LinkServerTest, ListeningIsRaisedBeforeTheSocketListens)
{
    const quint16 port = open();
    EXPECT_NE(port, 0);
    EXPECT_TRUE(server.isActive());
    EXPECT_EQ(events, std::vector<std::string>{"listening active=no"});

    server.open(); // already open: nothing happens
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(LinkServerTest, ConnectionJoinsTheListThenConnectThenAccept)
{
    FakeModule module;
    ASSERT_TRUE(module.connectTo(open()));
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(events, (std::vector<std::string>{"listening active=no", "connect count=1", "accept count=1"}));
    EXPECT_EQ(server.connection(0).remoteAddress(), "127.0.0.1");
}

TEST_F(LinkServerTest, ClosingInConnectDisconnectsAtOnceAndSkipsAccept)
{
    onConnect = [](ModuleConnection *connection) { connection->close(); };
    FakeModule module;
    ASSERT_TRUE(module.connectTo(open()));
    ASSERT_TRUE(module.waitUntilClosed());
    EXPECT_EQ(events, (std::vector<std::string>{"listening active=no", "connect count=1", "disconnect count=1 closed"}));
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
    server.setPort(port);
    EXPECT_NO_THROW(server.open());
    EXPECT_EQ(server.listeningPort(), port);
}

TEST_F(LinkServerTest, PortKeepsOnlyItsLow16Bits)
{
    QTcpServer probe; // find a free port, then free it
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    server.setPort(0x30000 + port);
    server.open();
    EXPECT_EQ(server.listeningPort(), port);
}

TEST_F(LinkServerTest, BindFailureNamesTheCallAndLeavesTheServerClosed)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    server.setPort(holder.serverPort());
    try {
        server.open();
        FAIL() << "bound a port in use";
    } catch (const SocketError &error) {
        EXPECT_STREQ(error.what(), "Windows-Socket-Fehler: Address already in use (98), auf API 'bind'");
    }
    EXPECT_FALSE(server.isActive());
    EXPECT_TRUE(events.empty());
}

TEST_F(LinkServerTest, SendingWithNoConnectionRaisesTheListIndexError)
{
    CommandSender sender(server);
    try {
        sender.send("GET /output?PW=&");
        FAIL() << "sent without a connection";
    } catch (const ListIndexError &error) {
        EXPECT_STREQ(error.what(), "Der Index der Liste \u00fcberschreitet das Maximum (0)");
    }
}

TEST_F(LinkServerTest, CommandsReachTheModuleWholeAndInOrderWhenTheNetworkLags)
{
    FakeModule module;
    ASSERT_TRUE(module.connectTo(open()));
    ASSERT_TRUE(waitForEvents(3));

    // Far more than a socket takes in one write: the rest waits its turn.
    CommandSender sender(server);
    const std::string big = "GET /counter?PW=" + std::string(4 << 20, 'x') + "&";
    sender.send(big);
    sender.send("GET /input?PW=&");
    ASSERT_TRUE(module.waitForBytes(qsizetype(big.size()) + 15));
    const QByteArray received = module.received();
    EXPECT_EQ(received.size(), qsizetype(big.size()) + 15);
    EXPECT_TRUE(received.startsWith("GET /counter?PW=xxx"));
    EXPECT_TRUE(received.endsWith("x&GET /input?PW=&"));
}

} // namespace
