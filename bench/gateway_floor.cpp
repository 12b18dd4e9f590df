// The floor of gateway_memory: what any Qt Core program doing the gateway's
// job must pay. It listens on --port, takes one client, and every
// --interval ms writes the three read commands to it and reads whatever came
// back, with a QSocketNotifier and a QTimer on plain sockets; no session, no
// record, no log, no decoding.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int port = 0;
    int interval = 250;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--interval") == 0)
            interval = std::atoi(argv[i + 1]);
    }

    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    if (::bind(listening, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(listening, 5) != 0)
        return 1;

    int client = -1;
    QSocketNotifier accepting(listening, QSocketNotifier::Read);
    QSocketNotifier *reading = nullptr;
    QObject::connect(&accepting, &QSocketNotifier::activated, [&] {
        const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0 || client >= 0) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        client = fd;
        reading = new QSocketNotifier(client, QSocketNotifier::Read, &application);
        QObject::connect(reading, &QSocketNotifier::activated, [&] {
            char buffer[4096];
            if (::read(client, buffer, sizeof buffer) <= 0)
                QCoreApplication::quit();
        });
    });
    QTimer polling;
    QObject::connect(&polling, &QTimer::timeout, [&] {
        if (client < 0)
            return;
        for (std::string_view command : {"GET /output?PW=&", "GET /input?PW=&", "GET /counter?PW=&"})
            ::send(client, command.data(), command.size(), MSG_NOSIGNAL);
    });
    polling.start(std::chrono::milliseconds(interval));
    return QCoreApplication::exec();
}
