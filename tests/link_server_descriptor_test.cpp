// The module server on a socket made elsewhere, as a service manager hands
// it over: it serves a module on it as on a port of its own. Real sockets on
// the loopback address, port 0.

#include "LinkErrors.h"
#include "LocalSockets.h"
#include "ModuleConnection.h"
#include "ModuleServer.h"
#include "NamedCases.h"
#include "RawClient.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>

namespace {

using devicelink::ModuleConnection;
using devicelink::ModuleServer;
using devicelink::SocketError;
using local_sockets::Family;
using local_sockets::Fd;
using local_sockets::State;

constexpr int kTimeoutMs = 5000;

bool isOpenDescriptor(int fd)
{
    return ::fcntl(fd, F_GETFD) >= 0;
}

// What the server reports, in order.
class ServerOnDescriptor : public testing::Test
{
protected:
    void SetUp() override
    {
        QObject::connect(&server, &ModuleServer::listening, [this] { events.push_back("listening"); });
        QObject::connect(&server, &ModuleServer::accepted, [this](ModuleConnection *connection) {
            events.push_back("accepted " + connection->remoteAddress());
        });
        QObject::connect(&server, &ModuleServer::clientRefused,
                         [this](const std::string &address) { events.push_back("refused " + address); });
    }

    bool waitForEvents(std::size_t count)
    {
        return waitUntil([&] { return events.size() >= count; }, kTimeoutMs);
    }

    ModuleServer server;
    std::vector<std::string> events;
};

struct HandedSocketCase : cases::Named
{
    Family family;
    State state;
    // Only a module from here may connect ("" for any).
    const char *moduleAddress;
};

using ServesOnHandedSocket = cases::Test<HandedSocketCase, ServerOnDescriptor>;

// An IPv4 module reaching a socket of both kinds is 127.0.0.1 there too, so a
// module address written in IPv4 lets it in.
TEST_P(ServesOnHandedSocket, AcceptsAModuleOnTheLoopbackAddress)
{
    const HandedSocketCase &row = GetParam();
    Fd socket = local_sockets::boundSocket(row.family, row.state);
    if (socket.get() < 0 && row.family == Family::IPv6DualStack)
        GTEST_SKIP() << "no IPv6 here";
    ASSERT_GE(socket.get(), 0);
    const std::uint16_t port = local_sockets::portOf(socket.get());
    server.setModuleAddress(row.moduleAddress);

    server.openOnDescriptor(socket.release());
    EXPECT_TRUE(server.isActive());
    EXPECT_EQ(server.listeningPort(), port);

    RawClient module;
    ASSERT_TRUE(module.connectTo(port));
    ASSERT_TRUE(waitForEvents(2)) << testing::PrintToString(events);
    EXPECT_EQ(events, (std::vector<std::string>{"listening", "accepted 127.0.0.1"}));
    EXPECT_EQ(server.activeConnections(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, ServesOnHandedSocket,
    testing::Values(HandedSocketCase{{"ListeningIPv4"}, Family::IPv4, State::Listening, ""},
                    HandedSocketCase{{"BoundIPv4NotYetListening"}, Family::IPv4, State::Bound, ""},
                    HandedSocketCase{{"ListeningBothKinds"}, Family::IPv6DualStack, State::Listening, ""},
                    HandedSocketCase{{"BothKindsWithAnIPv4ModuleAddress"}, Family::IPv6DualStack,
                                     State::Listening, "127.0.0.1"}),
    cases::byName);

TEST_F(ServerOnDescriptor, AnotherAddressIsRefusedOnASocketOfBothKinds)
{
    Fd socket = local_sockets::boundSocket(Family::IPv6DualStack, State::Listening);
    if (socket.get() < 0)
        GTEST_SKIP() << "no IPv6 here";
    const std::uint16_t port = local_sockets::portOf(socket.get());
    server.setModuleAddress("127.0.0.3");
    server.openOnDescriptor(socket.release());

    RawClient stranger;
    ASSERT_TRUE(stranger.bindTo("127.0.0.2"));
    ASSERT_TRUE(stranger.connectTo(port));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events, (std::vector<std::string>{"listening", "refused 127.0.0.2"}));
}

// A descriptor the server cannot listen on is closed, and nothing listens.
TEST_F(ServerOnDescriptor, ADatagramSocketIsRefusedAndClosed)
{
    Fd socket = local_sockets::boundSocket(Family::IPv4, State::Bound, SOCK_DGRAM);
    ASSERT_GE(socket.get(), 0);
    const int fd = socket.release();

    try {
        server.openOnDescriptor(fd);
        FAIL() << "a UDP socket was taken for listening";
    } catch (const SocketError &error) {
        EXPECT_EQ(error.errorNumber(), EOPNOTSUPP);
    }
    EXPECT_FALSE(server.isActive());
    EXPECT_FALSE(isOpenDescriptor(fd));
    EXPECT_TRUE(events.empty());
}

// The server owns the descriptor in every case: given to an open server, it
// is closed, and the server goes on listening where it was.
TEST_F(ServerOnDescriptor, AnOpenServerClosesADescriptorGivenToIt)
{
    server.open(0);
    const quint16 port = server.listeningPort();
    Fd other = local_sockets::boundSocket(Family::IPv4, State::Listening);
    ASSERT_GE(other.get(), 0);
    const int fd = other.release();

    server.openOnDescriptor(fd);
    EXPECT_FALSE(isOpenDescriptor(fd));
    EXPECT_EQ(server.listeningPort(), port);
    EXPECT_EQ(events, std::vector<std::string>{"listening"});
}

TEST_F(ServerOnDescriptor, CloseClosesTheHandedDescriptor)
{
    Fd socket = local_sockets::boundSocket(Family::IPv4, State::Listening);
    ASSERT_GE(socket.get(), 0);
    const int fd = socket.release();
    server.openOnDescriptor(fd);
    ASSERT_TRUE(isOpenDescriptor(fd));

    server.close();
    EXPECT_FALSE(server.isActive());
    EXPECT_FALSE(isOpenDescriptor(fd));
}

} // namespace
