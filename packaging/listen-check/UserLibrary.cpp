// A user's own library, for scripts/package-check.sh: what a user could slip
// into the console through the environment (a Mesa driver folder, an EGL
// vendor file). Loaded, it says so and tries what only a privileged program
// can: binding port 79. In the console, which holds no privilege, that must
// fail. Plain C++, no Qt; it needs no symbol of anyone's.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr unsigned short kPrivilegedPort = 79;

std::string effectiveCapabilities()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", 7));
    }
    return "unknown";
}

__attribute__((constructor)) void probe()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(kPrivilegedPort);
    const bool bound = ::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    const int error = errno;
    ::close(socket);
    std::fprintf(stderr, "user-library: loaded into pid %d, CapEff %s, bind port %u: %s\n",
                 static_cast<int>(::getpid()), effectiveCapabilities().c_str(), kPrivilegedPort,
                 bound ? "bound" : std::strerror(error));
}

} // namespace
