/*
 * Runs a client that connects to a port on the loopback address, feeds the bytes it receives to
 * the responder and sends back the answers, one after another. Starting launches the thread, and
 * joining waits until its loop has ended. The socket is opened, used and closed on that thread
 * alone, so it needs no lock.
 */
#include "BlockingModule.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

// A module that hears nothing for this long gives up, so that a benchmark
// that failed half-way still ends.
constexpr int kIdleTimeoutSeconds = 120;

} // namespace

void BlockingModule::start(std::uint16_t port)
{
    m_thread = std::thread([this, port] { serve(port); });
}

void BlockingModule::join()
{
    // A thread that was never started or is already joined is not joinable, and joining it would
    // throw; the destructor comes here even after an explicit join.
    if (m_thread.joinable())
        m_thread.join();
}

void BlockingModule::serve(std::uint16_t port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    // Without this, Nagle's algorithm could hold back a small reply while earlier data is
    // unacknowledged, which would distort the timings.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{};
    timeout.tv_sec = kIdleTimeoutSeconds;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
        std::fprintf(stderr, "module: connect: %s\n", std::strerror(errno));
    } else {
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break; // the console left, or nothing came for too long
            for (const auto &exchange : m_responder.receive(std::string_view(buffer, std::size_t(got)))) {
                if (exchange.answered())
                    sendReply(exchange.reply);
            }
        }
    }
    ::close(m_fd);
    m_fd = -1;
}

void BlockingModule::sendReply(const std::string &reply)
{
    if (m_beforeSend)
        m_beforeSend(reply);
    std::size_t sent = 0;
    while (sent < reply.size()) {
        // MSG_NOSIGNAL turns a link closed by the console into an error return; otherwise SIGPIPE
        // would by default end the whole process.
        const ssize_t n = ::send(m_fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += std::size_t(n);
    }
    // Reached only when the whole reply has been handed to the socket.
    m_responder.countSent(reply.size());
}

} // namespace bench
