#include "PrivilegedPort.h"

#include "LinkErrors.h"
#include "SocketCalls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef MIRAD_BIND_HELPER
#error "MIRAD_BIND_HELPER must name the installed helper program"
#endif

namespace devicelink {

namespace {

using namespace std::chrono_literals;

// The helper's end of the socket pair, where it looks for it.
constexpr int kHelperSocket = 3;
constexpr std::chrono::milliseconds kHelperPatience = 1s;

using sys::Descriptor;

// Ends and reaps the helper on every way out. Its answer is the last thing it
// does (its line on stderr comes before), so once that is read, or the wait
// for it is over, nothing of it is lost by killing it: a helper that lingers
// is never waited for. Until reaped, its process id cannot pass to another.
class Helper
{
public:
    explicit Helper(pid_t pid) : m_pid(pid) {}
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;
    ~Helper()
    {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

private:
    pid_t m_pid;
};

[[noreturn]] void refused(int errorNumber = EACCES)
{
    throw SocketError(errorNumber, "bind");
}

pid_t startHelper(const std::string &helperPath, std::uint16_t port, int helperEnd)
{
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        refused();
    // Its standard input is nothing; its error output stays the console's,
    // where its one line of explanation belongs; the socket pair goes to
    // descriptor 3, and nothing else of the console is passed on.
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, helperEnd, kHelperSocket);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, kHelperSocket + 1);

    std::string portText = std::to_string(port);
    char *arguments[] = {const_cast<char *>(helperPath.c_str()), portText.data(), nullptr};
    char *environment[] = {nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, helperPath.c_str(), &actions, nullptr, arguments, environment);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        refused();
    return pid;
}

bool answered(int descriptor)
{
    pollfd wanted{descriptor, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + kHelperPatience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&wanted, 1, static_cast<int>(std::max(left.count(), std::int64_t{0})));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

int bindThroughHelper(std::uint16_t port)
{
    return bindThroughHelper(port, MIRAD_BIND_HELPER);
}

int bindThroughHelper(std::uint16_t port, const std::string &helperPath)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0)
        refused();
    // The helper's end is kept off descriptor 3, so that the copy the helper
    // finds there is always a fresh one, without close-on-exec.
    if (ends[1] == kHelperSocket) {
        const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kHelperSocket + 1);
        ::close(ends[1]);
        ends[1] = moved;
    }
    Descriptor ours(ends[0]);
    Descriptor helperEnd(ends[1]);
    if (helperEnd.get() < 0)
        refused();
    Helper helper(startHelper(helperPath, port, helperEnd.get()));
    helperEnd.reset(); // so that the helper's end closes when it ends

    if (!answered(ours.get()))
        refused(ETIMEDOUT);

    int errorNumber = 0;
    iovec data{&errorNumber, sizeof errorNumber};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do
        received = ::recvmsg(ours.get(), &message, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);

    Descriptor bound;
    if (received > 0) {
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS
                && header->cmsg_len == CMSG_LEN(sizeof(int))) {
                int descriptor;
                std::memcpy(&descriptor, CMSG_DATA(header), sizeof descriptor);
                bound = Descriptor(descriptor);
            }
        }
    }
    // Anything but a whole answer is a helper that could not do its work.
    if (received != static_cast<ssize_t>(sizeof errorNumber) || (message.msg_flags & MSG_CTRUNC))
        refused();
    if (errorNumber != 0)
        refused(errorNumber > 0 ? errorNumber : EACCES);
    if (bound.get() < 0)
        refused();

    const int flags = ::fcntl(bound.get(), F_GETFL);
    if (flags < 0 || ::fcntl(bound.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        refused();
    return bound.release();
}

} // namespace devicelink
