// Runs the installed port helper as the console does (a socket pair on
// descriptor 3, an empty environment) with the arguments given, for
// scripts/package-check.sh, and prints on one line what came back:
//
//   helper-probe: exit 0, answer 0 (none), socket bound to port 80, listening,
//       connect() refused (Transport endpoint is already connected),
//       once un-listened refused (Invalid argument)
//   helper-probe: exit 1, answer 13 (Permission denied), no socket
//
// (the first on one line). With a socket, it does what whoever runs the
// helper could: connect() from it to a listener of the probe's own on
// 127.0.0.1, as it came and again after connect() to AF_UNSPEC has stopped
// it listening. A connection that went out says from which port.
//
// Exits 0 when a socket came back, 1 otherwise. Plain C++ and libc.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::uint16_t portOf(int socket)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &size);
    return ntohs(address.sin_port);
}

// How connect() from the socket to the peer went.
std::string connectOut(int socket, const sockaddr_in &peer)
{
    if (::connect(socket, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0)
        return "went out from port " + std::to_string(portOf(socket));
    return std::string("refused (") + std::strerror(errno) + ")";
}

// What a holder of the socket can do with it besides accepting.
std::string tryConnecting(int socket)
{
    int listening = 0;
    socklen_t size = sizeof listening;
    ::getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);

    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof address;
    if (peer < 0 || ::bind(peer, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0
        || ::listen(peer, 4) < 0 || ::getsockname(peer, reinterpret_cast<sockaddr *>(&address), &size) < 0)
        return std::string(listening ? "listening" : "not listening") + ", no peer to try connect() with";

    std::string said = std::string(listening ? "listening" : "not listening") + ", connect() ";
    const std::string first = connectOut(socket, address);
    said += first;
    if (first.starts_with("refused")) {
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(socket, &unspecified, sizeof unspecified);
        said += ", once un-listened " + connectOut(socket, address);
    }
    ::close(peer);
    return said;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: mirad-helper-probe <helper> [argument...]\n");
        return 2;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0)
        return 2;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(pair[1], 3) < 0)
            ::_exit(127);
        char *environment[] = {nullptr};
        ::execve(argv[1], argv + 1, environment);
        ::_exit(127);
    }
    ::close(pair[1]);

    int answer = -1;
    iovec data{&answer, sizeof answer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = ::recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC);
    int status = 0;
    ::waitpid(pid, &status, 0);

    int socket = -1;
    if (received > 0) {
        if (cmsghdr *header = CMSG_FIRSTHDR(&message); header && header->cmsg_type == SCM_RIGHTS)
            std::memcpy(&socket, CMSG_DATA(header), sizeof socket);
    }
    std::printf("helper-probe: exit %d, ", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    if (received == sizeof answer)
        std::printf("answer %d (%s), ", answer, answer ? std::strerror(answer) : "none");
    else
        std::printf("no answer, ");
    if (socket < 0) {
        std::printf("no socket\n");
        return 1;
    }
    std::printf("socket bound to port %u, %s\n", portOf(socket), tryConnecting(socket).c_str());
    return 0;
}
