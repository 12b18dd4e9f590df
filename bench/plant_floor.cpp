// The floor of gateway_modules: what any Qt Core program serving the same
// modules must pay. For each module of --modules (lines "NAME PORT") it
// listens on the port, takes one client, and keeps a link of its own to the
// broker of --broker (MQTT 3.1.1 over plain TCP, a last will on
// PREFIX/NAME/status, as the gateway's); every --interval ms a timer of the
// module's writes the read-inputs command, and each reply that differs from
// the one before is published, QoS 1 and retained, on PREFIX/NAME/input/0.
// The same sockets as the gateway's (a listening socket, a module link and a
// broker link a module) and the same traffic, with QSocketNotifiers and
// QTimers on plain sockets: no session, no record, no MQTT library, no
// decoding beyond a reply's last hex digit. What the broker sends back
// (CONNACK, PUBACK) is read and dropped.
#include "Commands.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// MQTT 3.1.1, the few packets the floor sends.
void appendLength(std::string &packet, std::size_t length)
{
    do {
        char byte = char(length % 128);
        length /= 128;
        if (length > 0)
            byte = char(byte | 0x80);
        packet += byte;
    } while (length > 0);
}

void appendString(std::string &packet, const std::string &text)
{
    packet += char(text.size() >> 8);
    packet += char(text.size() & 0xFF);
    packet += text;
}

std::string packet(char type, const std::string &body)
{
    std::string bytes(1, type);
    appendLength(bytes, body.size());
    return bytes + body;
}

// Clean session, a retained QoS 1 will, no keepalive (the window is shorter
// than any keepalive would be).
std::string connectPacket(const std::string &clientId, const std::string &willTopic, const std::string &will)
{
    constexpr char kCleanSession = 0x02, kWill = 0x04, kWillQos1 = 0x08, kWillRetain = 0x20;
    std::string body;
    appendString(body, "MQTT");
    body += char(4); // protocol level 3.1.1
    body += char(kCleanSession | kWill | kWillQos1 | kWillRetain);
    body += std::string(2, '\0');
    appendString(body, clientId);
    appendString(body, willTopic);
    appendString(body, will);
    return packet(0x10, body);
}

std::string publishPacket(const std::string &topic, const std::string &payload, std::uint16_t id)
{
    constexpr char kPublishQos1Retained = 0x33;
    std::string body;
    appendString(body, topic);
    body += char(id >> 8);
    body += char(id & 0xFF);
    body += payload;
    return packet(kPublishQos1Retained, body);
}

// One module: its listening socket, its client, its broker link.
struct Module
{
    std::string name;
    int listening = -1;
    int client = -1;
    int broker = -1;
    std::unique_ptr<QSocketNotifier> accepting, reading, brokerReading, brokerWriting;
    QTimer polling;
    std::string received;  // a reply not yet ended
    std::string lastReply; // of the inputs
    std::string unsent;    // to the broker
    std::uint16_t packetId = 0;
};

void writeToBroker(Module &module, const std::string &bytes)
{
    if (module.unsent.empty()) {
        const ssize_t sent = ::send(module.broker, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        const std::size_t taken = sent > 0 ? std::size_t(sent) : 0;
        if (taken == bytes.size())
            return;
        module.unsent = bytes.substr(taken);
    } else {
        module.unsent += bytes;
    }
    module.brokerWriting->setEnabled(true);
}

int listenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, 5) != 0)
        return -1;
    return fd;
}

int connectToBroker(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    // Loopback: the handshake is done before the broker's loop sees it.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return -1;
    return fd;
}

void onReply(Module &module, const std::string &prefix, const std::string &reply)
{
    if (reply.rfind("input;", 0) != 0 || reply == module.lastReply)
        return;
    module.lastReply = reply;
    const int lowDigit = reply.empty() ? 0 : std::strtol(reply.substr(reply.size() - 1).c_str(), nullptr, 16);
    if (++module.packetId == 0)
        ++module.packetId;
    writeToBroker(module, publishPacket(prefix + "/" + module.name + "/input/0", lowDigit & 1 ? "ON" : "OFF",
                                        module.packetId));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QString modulesFile;
    int brokerPort = 0;
    int interval = 250;
    std::string prefix;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--modules") == 0)
            modulesFile = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--broker") == 0)
            brokerPort = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--interval") == 0)
            interval = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--prefix") == 0)
            prefix = argv[i + 1];
    }
    // Three descriptors a module: a program serving a plant must ask for them.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    QFile list(modulesFile);
    if (!list.open(QIODevice::ReadOnly))
        return 1;
    std::vector<std::unique_ptr<Module>> modules;
    const std::string command = protocol::ReadAllInputsCommand("");
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 2)
            continue;
        auto owned = std::make_unique<Module>();
        Module &module = *owned;
        module.name = fields[0].toStdString();
        module.listening = listenOn(fields[1].toInt());
        module.broker = connectToBroker(brokerPort);
        if (module.listening < 0 || module.broker < 0) {
            std::fprintf(stderr, "plant_floor: module %s: %s\n", module.name.c_str(), std::strerror(errno));
            return 1;
        }
        ::fcntl(module.broker, F_SETFL, ::fcntl(module.broker, F_GETFL) | O_NONBLOCK);
        module.accepting = std::make_unique<QSocketNotifier>(module.listening, QSocketNotifier::Read);
        QObject::connect(module.accepting.get(), &QSocketNotifier::activated, [&module, &prefix] {
            const int fd = ::accept4(module.listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0 || module.client >= 0) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            module.client = fd;
            module.reading = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(module.reading.get(), &QSocketNotifier::activated, [&module, &prefix] {
                char buffer[4096];
                const ssize_t got = ::read(module.client, buffer, sizeof buffer);
                if (got <= 0) {
                    QCoreApplication::quit();
                    return;
                }
                module.received.append(buffer, std::size_t(got));
                std::size_t end;
                while ((end = module.received.find('\r')) != std::string::npos) {
                    onReply(module, prefix, module.received.substr(0, end));
                    module.received.erase(0, end + 1);
                }
            });
        });
        module.brokerReading = std::make_unique<QSocketNotifier>(module.broker, QSocketNotifier::Read);
        QObject::connect(module.brokerReading.get(), &QSocketNotifier::activated, [&module] {
            char buffer[4096];
            if (::read(module.broker, buffer, sizeof buffer) == 0)
                QCoreApplication::quit();
        });
        module.brokerWriting = std::make_unique<QSocketNotifier>(module.broker, QSocketNotifier::Write);
        module.brokerWriting->setEnabled(false);
        QObject::connect(module.brokerWriting.get(), &QSocketNotifier::activated, [&module] {
            const ssize_t sent =
                ::send(module.broker, module.unsent.data(), module.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0)
                module.unsent.erase(0, std::size_t(sent));
            if (module.unsent.empty())
                module.brokerWriting->setEnabled(false);
        });
        writeToBroker(module, connectPacket("floor-" + module.name, prefix + "/" + module.name + "/status", "offline"));
        QObject::connect(&module.polling, &QTimer::timeout, [&module, &command] {
            if (module.client >= 0)
                ::send(module.client, command.data(), command.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        });
        module.polling.start(std::chrono::milliseconds(interval));
        modules.push_back(std::move(owned));
    }
    return QCoreApplication::exec();
}
