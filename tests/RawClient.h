#pragma once

#include <QByteArray>

#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A module's TCP client on a plain descriptor, for tests that need what
// QTcpSocket hides: a socket made before descriptors run out, a receive
// buffer set before connecting, a peer that never reads.
class RawClient
{
public:
    RawClient() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool isValid() const { return m_fd >= 0; }

    // Must come before connecting to shape the window the module offers.
    bool setReceiveBuffer(int bytes)
    {
        return ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
    }

    // Must come before connecting: the address the console sees it come
    // from, e.g. "127.0.0.2" (all of 127/8 is this machine's loopback).
    bool bindTo(const char *address)
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        return ::inet_pton(AF_INET, address, &local.sin_addr) == 1
               && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
    }

    // Blocks only until the handshake is done, which the listening
    // socket's kernel completes without the console's event loop.
    bool connectTo(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }

    // Everything that has arrived, without waiting.
    QByteArray readAvailable()
    {
        QByteArray bytes;
        char buffer[4096];
        ssize_t count;
        while ((count = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            bytes.append(buffer, count);
        return bytes;
    }

    bool write(const QByteArray &bytes)
    {
        return ::send(m_fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    // The console closed the link: a read finds its end, or its reset.
    bool isClosedByPeer()
    {
        char byte;
        const ssize_t count = ::recv(m_fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    // Leaves with a reset rather than a FIN, as a module that reboots does.
    void reset()
    {
        const linger abortive{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd = -1;
};
