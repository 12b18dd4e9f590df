/*
 * Plays many modules at once from one thread. start() connects a client socket per port, puts the
 * sockets and an eventfd into one epoll set and then launches the thread; serve() waits on that
 * set and hands a readable socket to answer(), which passes the bytes to the module's own
 * responder and sends the replies back. Between beginCounting() and endCounting(), answer() also
 * records polls and gaps. The serving thread writes those records without a lock, so stop() has to
 * join it before polls() reads them.
 */
#include "ModuleCrowd.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

// A reply is a dozen bytes and the program measured reads at once; a send
// that waits longer than this means it has stopped, and the benchmark must
// still end.
constexpr int kSendTimeoutSeconds = 10;
constexpr int kEventsAtOnce = 256;

} // namespace

ModuleCrowd::~ModuleCrowd()
{
    stop();
}

bool ModuleCrowd::start(const std::vector<std::uint16_t> &ports)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wake < 0) {
        std::fprintf(stderr, "module crowd: %s\n", std::strerror(errno));
        return false;
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    // The null pointer tells the wake-up event from a module's event, which carries its Module.
    wake.data.ptr = nullptr;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake);

    for (const std::uint16_t port : ports) {
        auto module = std::make_unique<Module>(m_mode);
        module->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(module->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval timeout{};
        timeout.tv_sec = kSendTimeoutSeconds;
        ::setsockopt(module->fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // On loopback the kernel completes the handshake before the program
        // accepts, so this returns at once while the port listens.
        if (module->fd < 0 || ::connect(module->fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
            std::fprintf(stderr, "module crowd: connect to port %u: %s\n", port, std::strerror(errno));
            if (module->fd >= 0)
                ::close(module->fd);
            return false;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        // epoll keeps this raw pointer. The Module lives on the heap behind a unique_ptr, so it
        // stays put when m_modules grows.
        event.data.ptr = module.get();
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, module->fd, &event);
        m_modules.push_back(std::move(module));
    }
    m_thread = std::thread([this] { serve(); });
    return true;
}

void ModuleCrowd::beginCounting()
{
    m_countingFrom = std::chrono::steady_clock::now();
    m_counting = true;
}

void ModuleCrowd::endCounting()
{
    m_counting = false;
    m_stopped = std::chrono::steady_clock::now();
}

std::vector<ModuleCrowd::Polls> ModuleCrowd::polls() const
{
    std::vector<Polls> all;
    for (const auto &module : m_modules) {
        Polls polls = module->polls;
        // The wait still open at the end counts too: in a 10 s window with the last poll at 7 s it
        // is 3 s, and replaces a shorter largestGap, ending at 10 s. A module that answered
        // nothing gets the whole window.
        const auto last = module->polls.answered ? module->lastPoll : m_countingFrom;
        if (m_stopped - last > polls.largestGap) {
            polls.largestGap = m_stopped - last;
            polls.largestGapEnd = m_stopped - m_countingFrom;
        }
        all.push_back(polls);
    }
    return all;
}

void ModuleCrowd::stop()
{
    // Raised before the write, so that the loop finds it set on waking. The thread is joined
    // before the descriptors it uses are closed; they then become -1, which lets the destructor
    // repeat an earlier stop().
    m_stopping = true;
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    for (auto &module : m_modules) {
        if (module->fd >= 0)
            ::close(std::exchange(module->fd, -1));
    }
    for (int *fd : {&m_epoll, &m_wake}) {
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
    }
}

void ModuleCrowd::serve()
{
    std::array<epoll_event, kEventsAtOnce> events;
    while (!m_stopping) {
        const int count = ::epoll_wait(m_epoll, events.data(), int(events.size()), -1);
        // An interrupted wait leaves count at -1, so no event is handled and m_stopping is tested
        // again.
        if (count < 0 && errno != EINTR)
            return;
        for (int i = 0; i < count; ++i) {
            auto *module = static_cast<Module *>(events[std::size_t(i)].data.ptr);
            if (!module)
                continue; // stop() woke the loop
            if (module->fd >= 0 && !answer(*module)) {
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, module->fd, nullptr);
                ::close(std::exchange(module->fd, -1));
                if (!m_stopping)
                    ++m_linksLost;
            }
        }
    }
}

bool ModuleCrowd::answer(Module &module)
{
    char buffer[16 * 1024];
    // The socket is a blocking one; MSG_DONTWAIT keeps an empty read from holding up the other
    // modules.
    const ssize_t got = ::recv(module.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0)
        return false;
    for (const auto &exchange : module.responder.receive(std::string_view(buffer, std::size_t(got)))) {
        if (!exchange.answered())
            continue;
        const std::string &reply = exchange.reply;
        std::size_t sent = 0;
        while (sent < reply.size()) {
            // send() may take only part of a reply, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error instead of a SIGPIPE. A timeout also returns -1, and the link is
            // given up.
            const ssize_t n = ::send(module.fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += std::size_t(n);
        }
        module.responder.countSent(reply.size());
        ++m_answered;
        if (m_counting) {
            const auto now = std::chrono::steady_clock::now();
            const auto last = module.polls.answered ? module.lastPoll : m_countingFrom;
            if (now - last > module.polls.largestGap) {
                module.polls.largestGap = now - last;
                module.polls.largestGapEnd = now - m_countingFrom;
            }
            module.lastPoll = now;
            ++module.polls.answered;
        }
    }
    return true;
}

} // namespace bench
