// Runs the installed port helper as the console does (a socket pair on
// descriptor 3, an empty environment) with the arguments given, for
// scripts/package-check.sh, and prints on one line what came back:
//
//   helper-probe: exit 0, answer 0, socket bound to port 80
//   helper-probe: exit 1, answer 13 (Permission denied), no socket
//
// Exits 0 when a socket came back, 1 otherwise. Plain C++ and libc.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &size);
    std::printf("socket bound to port %u\n", ntohs(address.sin_port));
    return 0;
}
