// Takes the sockets handed to it, as the gateway does at start, and says
// what it found on stdout, one fact a line:
//
//   socket <name> <descriptor> cloexec|inherited
//   error <text>
//   LISTEN_PID unset            (and LISTEN_FDS, LISTEN_FDNAMES)
//   taken
//
// With --serve NAME it then serves on the socket of that name with the
// module server and ends after the first module it accepts ("accepted
// <address>"), or after ten seconds without one (exit status 2).

#include "ListenSockets.h"
#include "ModuleConnection.h"
#include "ModuleServer.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>

int main(int argc, char **argv)
{
    // Before anything else opens a descriptor or starts a thread.
    const devicelink::ListenSockets taken = devicelink::takeListenSockets();

    for (const devicelink::ListenSocket &socket : taken.sockets) {
        const int flags = ::fcntl(socket.descriptor, F_GETFD);
        std::printf("socket %s %d %s\n", socket.name.c_str(), socket.descriptor,
                    flags >= 0 && (flags & FD_CLOEXEC) ? "cloexec" : "inherited");
    }
    if (!taken.ok())
        std::printf("error %s\n", taken.error.c_str());
    for (const char *variable : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) {
        const char *value = std::getenv(variable);
        std::printf("%s %s\n", variable, value ? value : "unset");
    }
    std::printf("taken\n");
    std::fflush(stdout);

    if (argc != 3 || std::strcmp(argv[1], "--serve") != 0)
        return 0;
    const devicelink::ListenSocket *module = taken.named(argv[2]);
    if (!module || !taken.ok())
        return 1;

    QCoreApplication application(argc, argv);
    devicelink::ModuleServer server;
    QObject::connect(&server, &devicelink::ModuleServer::accepted, [](devicelink::ModuleConnection *connection) {
        std::printf("accepted %s\n", connection->remoteAddress().c_str());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(std::chrono::seconds(10), [] { QCoreApplication::exit(2); });
    server.openOnDescriptor(module->descriptor);
    return QCoreApplication::exec();
}
