#pragma once

// Descriptors of every kind a service manager could hand over by mistake, or
// rightly: TCP sockets on the loopback address (port 0, the system's choice),
// listening or only bound, IPv4 or IPv6; a UDP socket, a pipe, a local
// socket pair.

#include <cstdint>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace local_sockets {

// Closes what it holds; -1 holds nothing.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

enum class Family { IPv4, IPv6DualStack };
enum class State { Bound, Listening };

// A TCP (or, with type SOCK_DGRAM, UDP) socket bound to the loopback
// address at a port of the system's choice; the IPv6 one to every address,
// taking IPv4 clients too, as a service manager's ListenStream=80 socket.
// Holds -1 when the system has no such socket (IPv6 switched off).
inline Fd boundSocket(Family family, State state, int type = SOCK_STREAM)
{
    Fd socket(::socket(family == Family::IPv4 ? AF_INET : AF_INET6, type | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return socket;
    int result = -1;
    if (family == Family::IPv4) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::bind(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } else {
        const int both = 0;
        ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        result = ::bind(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }
    if (result < 0 || (state == State::Listening && ::listen(socket.get(), 5) < 0))
        return Fd{};
    return socket;
}

inline std::uint16_t portOf(int socket)
{
    sockaddr_in6 address{}; // the port lies at the same place in both kinds
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) < 0)
        return 0;
    return ntohs(address.sin6_port);
}

// The reading end of a pipe (the writing end is closed).
inline Fd pipeEnd()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) < 0)
        return Fd{};
    ::close(ends[1]);
    return Fd(ends[0]);
}

// One end of a local stream socket pair (the other is closed).
inline Fd localStreamSocket()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0)
        return Fd{};
    ::close(ends[1]);
    return Fd(ends[0]);
}

} // namespace local_sockets
