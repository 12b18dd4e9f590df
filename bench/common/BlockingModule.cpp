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

void setNoDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

BlockingModule::~BlockingModule()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool BlockingModule::connectTo(std::uint16_t port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    setNoDelay(m_fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
        std::fprintf(stderr, "module: connect: %s\n", std::strerror(errno));
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

void BlockingModule::adopt(int fd)
{
    m_fd = fd;
    setNoDelay(m_fd);
}

void BlockingModule::serve(int idleTimeoutSeconds)
{
    if (m_fd < 0)
        return;
    timeval timeout{};
    timeout.tv_sec = idleTimeoutSeconds;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the console left, or nothing came for too long
        m_counts.bytesIn += std::uint64_t(got);
        m_pending.append(buffer, std::size_t(got));
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = m_pending.find('&', start);
            if (end == std::string::npos)
                break;
            answer(std::string_view(m_pending).substr(start, end + 1 - start));
            start = end + 1;
        }
        m_pending.erase(0, start);
    }
    ::close(m_fd);
    m_fd = -1;
}

void BlockingModule::answer(std::string_view command)
{
    ++m_counts.commands;
    // "GET /path?PW=&"
    constexpr std::string_view prefix = "GET /";
    const auto question = command.find('?');
    if (!command.starts_with(prefix) || question == std::string_view::npos) {
        ++m_counts.unanswered;
        return;
    }
    const std::string_view path = command.substr(prefix.size(), question - prefix.size());
    const bool changing = m_mode != ReplyMode::Steady;
    const bool single = m_mode == ReplyMode::Single;
    char text[256];
    int length = 0;

    if (path == "output" || path == "input") {
        std::uint64_t &count = path == "output" ? m_counts.outputs : m_counts.inputs;
        ++count;
        // Changing: all twelve bits (Single: bit 0 alone) flip with every
        // reply, the first one switching them on (the window starts with
        // everything off).
        const unsigned flipping = single ? 0x0001u : 0x0FFFu;
        const unsigned state = changing ? ((count & 1) ? flipping : 0x0000u) : 0x0005u;
        length = std::snprintf(text, sizeof text, "%.*s;%04X\r", int(path.size()), path.data(), state);
    } else if (path == "counter") {
        ++m_counts.counters;
        const std::uint64_t base = changing ? ++m_allSequence : 7;
        length = std::snprintf(text, sizeof text, "counter");
        for (int n = 0; n < 12; ++n) {
            const std::uint64_t value = single && n > 0 ? 7 : base + std::uint64_t(n);
            length += std::snprintf(text + length, sizeof text - std::size_t(length), ";%llu",
                                    static_cast<unsigned long long>(value));
        }
        text[length++] = '\r';
    } else if (path.starts_with("counter") && path.size() <= 9 && path.size() > 7
               && path.find_first_not_of("0123456789", 7) == std::string_view::npos) {
        const int channel = std::stoi(std::string(path.substr(7)));
        if (channel < 0 || channel >= 12) {
            ++m_counts.unanswered;
            return;
        }
        ++m_counts.counter;
        const std::uint64_t value = changing ? ++m_counterSequence[channel] : 7;
        length = std::snprintf(text, sizeof text, "counter%d;%llu\r", channel, static_cast<unsigned long long>(value));
    } else {
        ++m_counts.unanswered;
        return;
    }
    m_reply.assign(text, std::size_t(length));
    sendReply(m_reply);
}

void BlockingModule::sendReply(const std::string &reply)
{
    std::size_t sent = 0;
    while (sent < reply.size()) {
        const ssize_t n = ::send(m_fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += std::size_t(n);
    }
    m_counts.bytesOut += reply.size();
}

} // namespace bench
