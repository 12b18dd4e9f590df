// Binds one TCP port below 1024 for the console, which holds no privilege of
// its own: this program alone holds cap_net_bind_service. It binds the port
// that its only argument names on all IPv4 addresses, listens on it, hands
// the listening socket to the console over the socket pair the console
// started it with (on descriptor 3), and ends. It binds only the ports that
// root lists in one file, whose path is fixed when it is built; it reads no
// environment variable and no other file, and it does nothing else, so that
// whoever runs it gains no more than a socket that accepts connections on a
// listed port.
//
// The console reads one message: the error number as an int, 0 with the
// listening socket attached, or the number to show when the port was refused
// (EACCES) or the bind or the listen failed.
//
//   mirad-bind-port <port>   3<>socket pair

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef MIRAD_BIND_PORTS
#error "MIRAD_BIND_PORTS must name the list of ports the helper may bind"
#endif

namespace {

constexpr int kConsoleSocket = 3;
constexpr int kRefused = 1;
constexpr int kNoConsole = 2;
constexpr const char *kPortList = MIRAD_BIND_PORTS;

// A decimal port from 1 to 65535, nothing before or after it.
std::optional<std::uint16_t> parsePort(std::string_view text)
{
    unsigned value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// One port on a line; '#' starts a comment; blank lines are skipped. A line
// that is anything else makes the whole list unusable, so that a typing
// error cannot open a port nobody meant.
bool portListed(std::uint16_t port, std::string &problem)
{
    std::ifstream list(kPortList);
    if (!list) {
        problem = std::string("cannot read ") + kPortList + ": " + std::strerror(errno);
        return false;
    }
    bool listed = false;
    std::string line;
    for (int number = 1; std::getline(list, line); ++number) {
        std::string_view entry(line);
        entry = entry.substr(0, entry.find('#'));
        const auto first = entry.find_first_not_of(" \t\r");
        if (first == std::string_view::npos)
            continue;
        entry = entry.substr(first, entry.find_last_not_of(" \t\r") - first + 1);
        const auto listedPort = parsePort(entry);
        if (!listedPort) {
            problem = std::string(kPortList) + " line " + std::to_string(number) + " is not a port";
            return false;
        }
        listed = listed || *listedPort == port;
    }
    if (!listed)
        problem = "port " + std::to_string(port) + " is not listed in " + kPortList;
    return listed;
}

bool consoleSocketPresent()
{
    int domain = 0;
    socklen_t size = sizeof domain;
    return ::getsockopt(kConsoleSocket, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0
        && domain == AF_UNIX;
}

// Sends the error number, with the socket when there is one.
bool answer(int errorNumber, int socket = -1)
{
    int payload = errorNumber;
    iovec data{&payload, sizeof payload};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (socket >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &socket, sizeof socket);
    }
    ssize_t sent;
    do
        sent = ::sendmsg(kConsoleSocket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof payload);
}

int refuse(const std::string &why, int errorNumber = EACCES)
{
    std::fprintf(stderr, "mirad-bind-port: %s\n", why.c_str());
    answer(errorNumber);
    return kRefused;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!consoleSocketPresent()) {
        std::fprintf(stderr, "mirad-bind-port: descriptor %d is not the console's socket pair\n",
                     kConsoleSocket);
        return kNoConsole;
    }
    if (argc != 2)
        return refuse("expects exactly one argument, the port to bind");
    const auto port = parsePort(argv[1]);
    if (!port)
        return refuse("the argument is not a port from 1 to 65535");
    if (std::string problem; !portListed(*port, problem))
        return refuse(problem);

    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        const int error = errno;
        return refuse(std::string("socket: ") + std::strerror(error), error);
    }
    // As the console binds its own sockets: a restart need not wait for the
    // last connection's TIME_WAIT.
    const int reuse = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) < 0) {
        const int error = errno;
        return refuse(std::string("setsockopt: ") + std::strerror(error), error);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(*port);
    if (::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
        const int error = errno;
        return refuse("bind port " + std::to_string(*port) + ": " + std::strerror(error), error);
    }
    // Bound but not listening, the socket could connect() out from the port,
    // and services that trust a source port below 1024 would take that for
    // root's own connection. A listening socket only accepts: connect() on it
    // fails (EISCONN), even once its holder has stopped it listening.
    if (::listen(socket, SOMAXCONN) < 0) {
        const int error = errno;
        return refuse("listen on port " + std::to_string(*port) + ": " + std::strerror(error), error);
    }
    if (!answer(0, socket)) {
        std::fprintf(stderr, "mirad-bind-port: cannot hand the socket over: %s\n", std::strerror(errno));
        return kNoConsole;
    }
    return 0;
}
