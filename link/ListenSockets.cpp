/*
 * Turns a hand-over described in the environment into a list of named descriptors, or into one
 * error text. takeListenSockets feeds the variables to parseListenEnvironment, which works on text
 * alone; only afterwards are the descriptors touched, each marked and then checked. Refusals
 * travel as text in ListenSockets::error, and ownCopy alone throws. Since taking also clears the
 * variables, a second take finds no sockets unless something sets them again.
 */
#include "ListenSockets.h"

#include "LinkErrors.h"
#include "SocketCalls.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devicelink {

namespace {

constexpr const char *kPidVariable = "LISTEN_PID";
constexpr const char *kCountVariable = "LISTEN_FDS";
constexpr const char *kNamesVariable = "LISTEN_FDNAMES";
// What the service manager calls a socket it was given no name for.
constexpr const char *kUnnamed = "unknown";
// A gateway serves a handful of modules: a count beyond this is a mistake in
// the variable, not a setup, and must not make us list a billion sockets.
constexpr long long kMostDescriptors = 65536;

// A whole decimal number with no sign, blank or anything after it.
std::optional<long long> decimal(std::string_view text)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "3x" yields 3 with end short of
    // the text and is turned down. A number too large for long long comes back as an error, and a
    // leading minus is accepted by the parser, hence the test on the value.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::string refusal(const char *variable, std::string_view value, std::string_view what)
{
    return std::string(variable) + "='" + std::string(value) + "' is not " + std::string(what);
}

// Empty parts are kept, because a name belongs to a descriptor by position: "web::db" gives "web",
// "" and "db". An empty text gives one empty name.
std::vector<std::string> splitNames(std::string_view names)
{
    std::vector<std::string> parts;
    for (;;) {
        const auto colon = names.find(':');
        parts.emplace_back(names.substr(0, colon));
        if (colon == std::string_view::npos)
            return parts;
        names.remove_prefix(colon + 1);
    }
}

std::optional<int> socketOption(int descriptor, int option)
{
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(descriptor, SOL_SOCKET, option, &value, &length) < 0)
        return std::nullopt;
    return value;
}

} // namespace

// The pointer leads into the sockets vector, so it is good only while this object lives and its
// list is unchanged.
const ListenSocket *ListenSockets::named(std::string_view name) const
{
    const auto found = std::find_if(sockets.begin(), sockets.end(),
                                    [name](const ListenSocket &socket) { return socket.name == name; });
    return found == sockets.end() ? nullptr : &*found;
}

ListenSockets parseListenEnvironment(const char *listenPid, const char *listenFds, const char *listenFdNames,
                                     pid_t ownPid)
{
    ListenSockets result;
    if (!listenPid)
        return result;
    const auto pid = decimal(listenPid);
    if (!pid || *pid == 0) {
        result.error = refusal(kPidVariable, listenPid, "a process id");
        return result;
    }
    // Compared as long long, so an oversized LISTEN_PID cannot wrap round to our own. For another
    // process the count is not even parsed, and a malformed one is no error.
    if (*pid != ownPid || !listenFds)
        return result;
    const auto count = decimal(listenFds);
    if (!count || *count > kMostDescriptors) {
        result.error = refusal(kCountVariable, listenFds,
                               "a count of descriptors (0 to " + std::to_string(kMostDescriptors) + ")");
        return result;
    }

    std::vector<std::string> names;
    if (listenFdNames) {
        names = splitNames(listenFdNames);
        // Names and descriptors must pair off exactly: "a:b:c" with a count of 2 is refused.
        if (std::ssize(names) != *count) {
            result.error = std::string(kNamesVariable) + " holds " + std::to_string(names.size()) + " name"
                           + (names.size() == 1 ? "" : "s") + " for the " + std::to_string(*count)
                           + " descriptor" + (*count == 1 ? "" : "s") + " of " + kCountVariable;
            return result;
        }
    } else {
        names.assign(std::size_t(*count), kUnnamed);
    }
    // Reached only once everything has been accepted, so a result with an error lists no sockets.
    // With a count of 2 and "web:db", descriptor 3 becomes "web" and 4 "db".
    for (int n = 0; n < int(*count); ++n)
        result.sockets.push_back({kFirstListenDescriptor + n, std::move(names[std::size_t(n)])});
    return result;
}

std::string checkListeningSocket(int descriptor)
{
    struct stat status{};
    if (::fstat(descriptor, &status) < 0)
        return errno == EBADF ? "not open" : std::string("not readable: ") + std::strerror(errno);
    if (!S_ISSOCK(status.st_mode))
        return "not a socket";
    const auto type = socketOption(descriptor, SO_TYPE);
    // An option that could not be read is an empty optional, unequal to any value, so a failed
    // getsockopt refuses the socket here and in the tests below.
    if (type != SOCK_STREAM)
        return "not a stream socket";
    const auto domain = socketOption(descriptor, SO_DOMAIN);
    if (domain != AF_INET && domain != AF_INET6)
        return "not an IPv4 or IPv6 socket";
    if (socketOption(descriptor, SO_ACCEPTCONN) != 1)
        return "not listening";
    return {};
}

ListenSockets takeListenSockets()
{
    ListenSockets result = parseListenEnvironment(std::getenv(kPidVariable), std::getenv(kCountVariable),
                                                  std::getenv(kNamesVariable), ::getpid());
    // Unsetting has to wait until parsing is done; the result holds its own copies of the texts.
    for (const char *variable : {kPidVariable, kCountVariable, kNamesVariable})
        ::unsetenv(variable);

    // Every one is marked, also past one that is refused, so that none
    // leaks into a program started later; the first refusal is reported.
    std::string refused;
    for (const ListenSocket &socket : result.sockets) {
        const int flags = ::fcntl(socket.descriptor, F_GETFD);
        std::string why = flags < 0 || ::fcntl(socket.descriptor, F_SETFD, flags | FD_CLOEXEC) < 0
                              ? std::string("not open")
                              : checkListeningSocket(socket.descriptor);
        if (!why.empty() && refused.empty())
            refused = "socket '" + socket.name + "' (descriptor " + std::to_string(socket.descriptor) + ") is " + why;
    }
    // An error from parsing stands; without this test the empty refusal would overwrite it.
    if (result.ok())
        result.error = std::move(refused);
    return result;
}

int ownCopy(const ListenSocket &socket)
{
    sys::Result<sys::Descriptor> own = sys::duplicate(socket.descriptor);
    if (!own.ok())
        throw SocketError(own.failure.errorNumber, own.failure.call);
    // Releasing keeps the wrapper from closing the copy on return; the caller must close it or
    // pass it on, as to ModuleServer::openOnDescriptor.
    return own.value.release();
}

} // namespace devicelink
