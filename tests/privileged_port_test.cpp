// The port helper (a test build of tools/bind-helper, whose port list is the
// file this test writes) and the console's side of it, bindThroughHelper.
// Real sockets; the listed port is a free one the test finds.

#include "LinkErrors.h"
#include "PrivilegedPort.h"
#include "SocketCalls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kHelper = TEST_BIND_HELPER;
constexpr const char *kPortList = TEST_BIND_PORTS;
constexpr int kHelperSocket = 3;

std::uint16_t localPort(int socket)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    EXPECT_EQ(::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &size), 0);
    return ntohs(address.sin_port);
}

// A port nothing listens on now, from the system's own choice.
std::uint16_t freePort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const std::uint16_t port = localPort(socket);
    ::close(socket);
    return port;
}

enum class Descriptor3 { SocketPair, DevNull, Closed };

struct HelperRun
{
    int exitCode = -1;
    std::string errorOutput;
    std::optional<int> reportedError; // what it sent over the socket pair
    int socket = -1;                  // the socket it handed over, the caller's to close
};

// Runs the helper as the console would, but with descriptor 3 as the case
// wants it, and collects what it says on stderr and over the socket pair.
HelperRun runHelper(const std::vector<std::string> &arguments, Descriptor3 descriptor3 = Descriptor3::SocketPair)
{
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int errorPipe[2];
    EXPECT_EQ(::pipe2(errorPipe, O_CLOEXEC), 0);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
    if (descriptor3 == Descriptor3::SocketPair)
        ::posix_spawn_file_actions_adddup2(&actions, pair[1], kHelperSocket);
    else if (descriptor3 == Descriptor3::DevNull)
        ::posix_spawn_file_actions_addopen(&actions, kHelperSocket, "/dev/null", O_RDWR, 0);
    else
        ::posix_spawn_file_actions_addclose(&actions, kHelperSocket);
    std::vector<char *> argv{const_cast<char *>(kHelper)};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    char *environment[] = {nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, kHelper, &actions, nullptr, argv.data(), environment), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    ::close(errorPipe[1]);

    HelperRun run;
    char buffer[512];
    for (ssize_t n; (n = ::read(errorPipe[0], buffer, sizeof buffer)) > 0;)
        run.errorOutput.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    int reported = 0;
    iovec data{&reported, sizeof reported};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(pair[0], &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) == sizeof reported) {
        run.reportedError = reported;
        if (const cmsghdr *header = CMSG_FIRSTHDR(&message);
            header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
            std::memcpy(&run.socket, CMSG_DATA(header), sizeof run.socket);
    }
    ::close(pair[0]);
    ::close(errorPipe[0]);
    return run;
}

class PrivilegedPortTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_listed = freePort();
        std::ofstream list(kPortList, std::ios::trunc);
        list << "# ports the helper may bind\n\n  " << m_listed << "   # the test's own\n";
        ASSERT_TRUE(list.good());
    }

    std::uint16_t m_listed = 0;
};

TEST_F(PrivilegedPortTest, HelperRefusesWithOneLineAndPermissionDenied)
{
    const std::string listed = std::to_string(m_listed);
    const struct
    {
        const char *name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"a port not listed", {"22"}},
        {"junk", {"http"}},
        {"a number with junk after it", {listed + "x"}},
        {"a port out of range", {"65536"}},
        {"a negative port", {"-1"}},
        {"port 0", {"0"}},
        {"an empty argument", {""}},
        {"no argument", {}},
        {"an extra argument", {listed, listed}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const HelperRun run = runHelper(c.arguments);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_EQ(run.reportedError, EACCES);
        ASSERT_FALSE(run.errorOutput.empty());
        EXPECT_EQ(run.errorOutput.find('\n'), run.errorOutput.size() - 1) << run.errorOutput;
    }
}

TEST_F(PrivilegedPortTest, HelperWithoutTheSocketPairRefuses)
{
    for (const Descriptor3 descriptor3 : {Descriptor3::DevNull, Descriptor3::Closed}) {
        SCOPED_TRACE(descriptor3 == Descriptor3::DevNull ? "/dev/null on 3" : "3 closed");
        const HelperRun run = runHelper({std::to_string(m_listed)}, descriptor3);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_EQ(run.errorOutput.find('\n'), run.errorOutput.size() - 1) << run.errorOutput;
    }
}

TEST_F(PrivilegedPortTest, HelperRefusesEveryPortWhenTheListHasABadLine)
{
    std::ofstream(kPortList, std::ios::trunc) << m_listed << "\n80 443\n";
    const HelperRun run = runHelper({std::to_string(m_listed)});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.reportedError, EACCES);
    EXPECT_NE(run.errorOutput.find("line 2"), std::string::npos) << run.errorOutput;
}

TEST_F(PrivilegedPortTest, ListedPortComesBackBoundOnAllAddresses)
{
    const int socket = devicelink::bindThroughHelper(m_listed, kHelper);
    ASSERT_GE(socket, 0);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &size), 0);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(ntohs(address.sin_port), m_listed);
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_ANY));
    int type = 0;
    size = sizeof type;
    ASSERT_EQ(::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &size), 0);
    EXPECT_EQ(type, SOCK_STREAM);
    EXPECT_TRUE(::fcntl(socket, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(socket, F_GETFL) & O_NONBLOCK);
    // The console listens on it as on a socket of its own, with the same
    // call (listen() on one that listens already sets its backlog): a client
    // gets through.
    const devicelink::sys::Descriptor handed(socket);
    const devicelink::sys::Failure failure = devicelink::sys::listenOn(handed, 1);
    ASSERT_FALSE(failure) << failure.call << ": " << std::strerror(failure.errorNumber);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(client);
}

// Whoever runs the helper gets a socket on the listed port that can only
// accept. Bound but not listening, it could connect() out from that port,
// which services that trust a source port below 1024 would take for root's
// own; so it comes back listening, where connect() fails (EISCONN). Stopping
// it listening first (connect() to AF_UNSPEC, or shutdown()) must not open
// that road either.
TEST_F(PrivilegedPortTest, HandedSocketListensAndCannotConnectOut)
{
    // Where a connection from the handed socket would arrive.
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in peerAddress{};
    peerAddress.sin_family = AF_INET;
    peerAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr *>(&peerAddress), sizeof peerAddress), 0);
    ASSERT_EQ(::listen(peer, 8), 0);
    peerAddress.sin_port = htons(localPort(peer));

    const struct
    {
        const char *name;
        int (*unlisten)(int socket); // what the holder does before connect()
        int error;                   // connect()'s errno, 0 for any
    } ways[] = {
        {"as handed", [](int) { return 0; }, EISCONN},
        {"after connect() to AF_UNSPEC",
         [](int socket) {
             sockaddr unspecified{};
             unspecified.sa_family = AF_UNSPEC;
             return ::connect(socket, &unspecified, sizeof unspecified);
         },
         0},
        {"after shutdown()", [](int socket) { return ::shutdown(socket, SHUT_RDWR); }, 0},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        const HelperRun run = runHelper({std::to_string(m_listed)});
        ASSERT_EQ(run.exitCode, 0) << run.errorOutput;
        ASSERT_GE(run.socket, 0);
        EXPECT_EQ(localPort(run.socket), m_listed);
        int accepting = 0;
        socklen_t size = sizeof accepting;
        ASSERT_EQ(::getsockopt(run.socket, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size), 0);
        EXPECT_EQ(accepting, 1) << "handed over without listening";

        way.unlisten(run.socket);
        errno = 0;
        const int connected = ::connect(run.socket, reinterpret_cast<sockaddr *>(&peerAddress), sizeof peerAddress);
        const int error = errno;
        EXPECT_EQ(connected, -1) << "connected out from port " << localPort(run.socket);
        if (way.error != 0) {
            EXPECT_EQ(error, way.error) << std::strerror(error);
        }
        // Nothing reached the peer.
        const int arrived = ::accept4(peer, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_EQ(arrived, -1) << "the peer was reached";
        if (arrived >= 0)
            ::close(arrived);
        ::close(run.socket);
    }
    ::close(peer);
}

TEST_F(PrivilegedPortTest, FailuresReachTheConsoleAsBindErrors)
{
    // Someone already listens on the listed port: the helper's own bind fails.
    const int occupant = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_listed);
    ASSERT_EQ(::bind(occupant, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(occupant, 1), 0);

    const struct
    {
        const char *name;
        std::uint16_t port;
        std::string helper;
        int error;
    } cases[] = {
        {"a port in use", m_listed, kHelper, EADDRINUSE},
        {"a port not listed", 22, kHelper, EACCES},
        {"no helper", m_listed, "/nonexistent/mirad-bind-port", EACCES},
        {"a helper that ends without an answer", m_listed, "/bin/true", EACCES},
        // Run as "sleep <port>", it would take many seconds.
        {"a helper that hangs", 600, "/bin/sleep", ETIMEDOUT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const int socket = devicelink::bindThroughHelper(c.port, c.helper);
            ::close(socket);
            ADD_FAILURE() << "a socket came back";
        } catch (const devicelink::SocketError &error) {
            EXPECT_EQ(error.errorNumber(), c.error);
            EXPECT_NE(std::string(error.what()).find("auf API 'bind'"), std::string::npos) << error.what();
        }
    }
    ::close(occupant);
}

} // namespace
