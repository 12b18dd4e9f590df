/*
 * Wraps the Linux socket calls for TCP so that a failed call comes back as a value instead of an
 * exception. Most functions return a Result or a Failure that pairs errno with a call name, while
 * localPort, peerAddress and descriptorsToSpare answer with 0, an empty text or false. A listening
 * socket starts in bindTcpAt, goes through listenOn and then feeds acceptFrom, whose connections
 * are tuned by prepareModuleSocket and carried by sendSome and receiveAll. Descriptors are owned
 * by the Descriptor inside the Result, so a function that gives up half way hands back an empty
 * one. No state is kept between calls.
 */
#include "SocketCalls.h"

#include <array>
#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devicelink::sys {

namespace {

// Must run straight after the failed call: any later system call, a close() included, may
// overwrite errno.
Failure lastFailure(const char *call)
{
    return Failure{errno, call};
}

Failure setOption(int fd, int level, int name, int value)
{
    if (::setsockopt(fd, level, name, &value, sizeof value) < 0)
        return lastFailure("setsockopt");
    return {};
}

} // namespace

// The member becomes -1 before close() runs, so a second reset(), or the destructor after it, does
// nothing. Descriptor 0 counts as open.
void Descriptor::reset()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

Result<Descriptor> bindTcp(std::uint16_t port)
{
    return bindTcpAt("0.0.0.0", port);
}

Result<Descriptor> bindTcpAt(const std::string &address, std::uint16_t port)
{
    sockaddr_storage storage{};
    socklen_t size = 0;
    auto &in4 = reinterpret_cast<sockaddr_in &>(storage);
    auto &in6 = reinterpret_cast<sockaddr_in6 &>(storage);
    if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &in4.sin_addr) == 1) {
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        size = sizeof in4;
    } else if (address.empty() || ::inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) == 1) {
        // in6addr_any is all zeros, as the storage already is.
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        size = sizeof in6;
    } else {
        // inet_pton returns 0 for malformed text without setting errno, so the error number is
        // supplied by hand.
        return {Descriptor(), Failure{EINVAL, "inet_pton"}};
    }
    Result<Descriptor> result;
    result.value = Descriptor(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!result.value.isOpen()) {
        result.failure = lastFailure("socket");
        return result;
    }
    // The assignment inside the condition keeps the failure and tests it at once. errno is already
    // saved in it by the time reset() closes the socket.
    if ((result.failure = setOption(result.value.get(), SOL_SOCKET, SO_REUSEADDR, 1))) {
        result.value.reset();
        return result;
    }
    // Every address: IPv4 clients come in on the same socket, whatever the
    // system's default for IPv6 sockets.
    if (address.empty() && (result.failure = setOption(result.value.get(), IPPROTO_IPV6, IPV6_V6ONLY, 0))) {
        result.value.reset();
        return result;
    }
    // With port 0 the system picks a free port, which localPort can then read back.
    if (::bind(result.value.get(), reinterpret_cast<const sockaddr *>(&storage), size) < 0) {
        result.failure = lastFailure("bind");
        result.value.reset();
    }
    return result;
}

Failure listenOn(const Descriptor &socket, int backlog)
{
    // The present flags are read first so that adding O_NONBLOCK leaves the others as they were.
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        return lastFailure("listen");
    if (::listen(socket.get(), backlog) < 0)
        return lastFailure("listen");
    return {};
}

Result<Descriptor> duplicate(int descriptor)
{
    Result<Descriptor> result;
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        result.failure = {errno, "fcntl"};
    else
        result.value = Descriptor(copy);
    return result;
}

std::uint16_t localPort(const Descriptor &socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr *>(&address), &length) < 0)
        return 0;
    switch (address.ss_family) {
    case AF_INET:
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    case AF_INET6:
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    default:
        return 0;
    }
}

Result<Descriptor> acceptFrom(const Descriptor &listening)
{
    Result<Descriptor> result;
    for (;;) {
        // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, so both
        // flags are asked for here, in the same step that creates the descriptor.
        const int fd = ::accept4(listening.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            result.value = Descriptor(fd);
            return result;
        }
        if (errno != EINTR) {
            result.failure = lastFailure("accept");
            return result;
        }
    }
}

Failure prepareModuleSocket(const Descriptor &connection, std::chrono::seconds keepAliveIdle,
                            std::chrono::seconds keepAliveInterval, std::chrono::milliseconds userTimeout,
                            int sendBuffer)
{
    const int fd = connection.get();
    // Commands are a few dozen bytes and polling sends them back to back:
    // never hold one back waiting for the previous one's acknowledgement.
    for (const auto &[level, name, value] : std::array<std::array<int, 3>, 6>{{
             {IPPROTO_TCP, TCP_NODELAY, 1},
             {SOL_SOCKET, SO_KEEPALIVE, 1},
             {IPPROTO_TCP, TCP_KEEPIDLE, int(keepAliveIdle.count())},
             {IPPROTO_TCP, TCP_KEEPINTVL, int(keepAliveInterval.count())},
             {IPPROTO_TCP, TCP_USER_TIMEOUT, int(userTimeout.count())},
             {SOL_SOCKET, SO_SNDBUF, sendBuffer},
         }}) {
        // Stops at the first option refused; those set before it stay set. The idle time and
        // interval go in as seconds but the user timeout as milliseconds, so 20 s arrives as
        // 20000.
        if (const Failure failure = setOption(fd, level, name, value))
            return failure;
    }
    return {};
}

// May take only part of the bytes: the count tells the caller how many went, and the rest is the
// caller's to send again. A full send buffer gives 0 with no failure.
Result<std::size_t> sendSome(const Descriptor &connection, std::string_view bytes)
{
    Result<std::size_t> result;
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would
        // end the process; MSG_DONTWAIT keeps this call from blocking whatever the descriptor's
        // own mode.
        const ssize_t sent = ::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            result.value = std::size_t(sent);
            return result;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return result;
        if (errno != EINTR) {
            result.failure = lastFailure("send");
            return result;
        }
    }
}

Result<std::string> receiveAll(const Descriptor &connection)
{
    Result<std::string> result;
    // With nothing queued, a read of one byte tells a closed or failed link
    // from a spurious wake-up.
    int available = 0;
    if (::ioctl(connection.get(), FIONREAD, &available) < 0 || available < 1)
        available = 1;
    // With 300 bytes queued the buffer is 300 long and one recv fills it; bytes that arrive after
    // the count was taken wait for the next call.
    result.value.resize(std::size_t(available));
    ssize_t count;
    do {
        count = ::recv(connection.get(), result.value.data(), result.value.size(), 0);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        result.failure = lastFailure("recv");
        if (result.failure.errorNumber == EWOULDBLOCK)
            result.failure.errorNumber = EAGAIN;
        // Without this the -1 would turn into an enormous size in the resize below.
        count = 0;
    }
    result.value.resize(std::size_t(count));
    return result;
}

std::string peerAddress(const Descriptor &connection)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(connection.get(), reinterpret_cast<sockaddr *>(&address), &length) < 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void *bytes = nullptr;
    int family = address.ss_family;
    if (family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in &>(address).sin_addr;
    } else if (family == AF_INET6) {
        // A socket listening on every address of both kinds (as the service
        // manager makes them) sees an IPv4 module as ::ffff:a.b.c.d; it is
        // the same module as on an IPv4 socket, and is named the same.
        const in6_addr &in6 = reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&in6)) {
            family = AF_INET;
            bytes = &in6.s6_addr[12];
        } else {
            bytes = &in6;
        }
    } else {
        return {};
    }
    return ::inet_ntop(family, bytes, text, sizeof text) ? text : std::string{};
}

// Both ages are in milliseconds and the smaller is the more recent sign of life: an
// acknowledgement 4000 ms ago and data 900 ms ago give a silence of 900 ms.
Result<PeerSilence> peerSilence(const Descriptor &connection)
{
    Result<PeerSilence> result;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(connection.get(), IPPROTO_TCP, TCP_INFO, &info, &length) < 0) {
        result.failure = lastFailure("getsockopt");
        return result;
    }
    // An acknowledgement of our data or of a probe, or data of the peer's own.
    result.value.silentFor = std::chrono::milliseconds(std::min(info.tcpi_last_ack_recv, info.tcpi_last_data_recv));
    result.value.awaitingAnswer = info.tcpi_unacked > 0 || info.tcpi_probes > 0;
    return result;
}

bool descriptorsToSpare(int count)
{
    // The probes stay open together until the function returns, since opening and closing them one
    // by one would only prove room for one. A count above 64 is tested as 64, and zero or less
    // gives true.
    std::array<Descriptor, 64> probes;
    for (int i = 0; i < count && i < int(probes.size()); ++i) {
        probes[std::size_t(i)] = Descriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!probes[std::size_t(i)].isOpen())
            return false;
    }
    return true;
}

} // namespace devicelink::sys
