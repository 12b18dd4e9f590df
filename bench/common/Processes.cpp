/*
 * Finds loopback ports, runs child programs on them and measures those programs through /proc.
 * startListening() launches a child and then alternates between reading the kernel's socket table
 * with listensOnAll() and a short wait on the process, until the ports listen, the child ends or
 * time runs out. endProcess() is its counterpart. The readers of /proc parse text by field
 * position and report failure by value: 0 for memory, -1 for CPU time, false for listening.
 */
#include "Processes.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cstdio>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr std::chrono::milliseconds kListenPollStep{1};
constexpr int kEndTimeoutMs = 10000;

} // namespace

int connectToLoopback(quint16 port)
{
    // A failed socket() needs no test of its own: connect() on -1 fails as well and leads to the
    // same -1.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, for which the kernel picks a free port; getsockname()
    // reads back which one.
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

QList<quint16> freePorts(int count)
{
    // The first port of the range outgoing connections take theirs from.
    int ephemeral = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        ephemeral = range.readAll().simplified().split(' ').value(0).toInt();
    // Anywhere below it, so that runs side by side seldom try the same ones.
    constexpr int kLowest = 10000;
    // bounded() and the modulo below need a positive span. With 32768 it is 22768; when the range
    // cannot be parsed, ephemeral is 0 and count + 1 takes over.
    const int span = std::max(ephemeral - kLowest, count + 1);
    int next = kLowest + int(QRandomGenerator::global()->bounded(span));
    QList<int> held;
    QList<quint16> ports;
    // No port is tried twice, so the search ends after span attempts, and the list can come back
    // shorter than count.
    for (int tried = 0; ports.size() < count && tried < span; ++tried) {
        // Wraps at the end of the span: with a span of 22768, 32767 is followed by 10000.
        const int port = kLowest + (next++ - kLowest) % span;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Binding to every address makes the bind fail if the port is taken on any local one, not
        // just on 127.0.0.1.
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(quint16(port));
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            held.append(fd);
            ports.append(quint16(port));
        } else {
            ::close(fd);
        }
    }
    for (const int fd : held)
        ::close(fd);
    return ports;
}

bool listensOn(quint16 port)
{
    return listensOnAll({port});
}

bool listensOnAll(const QList<quint16> &ports)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    QSet<quint16> listening;
    for (const QByteArray &line : table.readAll().split('\n')) {
        // A local address of 0100007F:1F90 gives 1F90, port 8080. The heading line drops out
        // because its fourth field is "st".
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local_address rem_address st ...; 0A is LISTEN. The address is
        // hexadecimal, ADDRESS:PORT.
        if (fields.size() > 3 && fields[3] == "0A")
            listening.insert(quint16(fields[1].mid(fields[1].indexOf(':') + 1).toUInt(nullptr, 16)));
    }
    // True for an empty list. A table that cannot be read gave false above, which callers see as
    // not listening yet.
    return std::all_of(ports.begin(), ports.end(), [&](quint16 port) { return listening.contains(port); });
}

bool startListening(QProcess &process, const QString &program, const QStringList &arguments, quint16 port,
                    std::chrono::milliseconds timeout)
{
    return startListening(process, program, arguments, QList<quint16>{port}, timeout);
}

bool startListening(QProcess &process, const QString &program, const QStringList &arguments,
                    const QList<quint16> &ports, std::chrono::milliseconds timeout, const QString &errorFile)
{
    // Redirections take effect at start(), so they have to be set before it.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(errorFile.isEmpty() ? QProcess::nullDevice() : errorFile);
    process.start(program, arguments);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!listensOnAll(ports)) {
        // A program that could not be started is NotRunning too, so this does not wait out the
        // timeout. After a timeout the child may still be running; it is not ended here.
        if (std::chrono::steady_clock::now() > deadline || process.state() == QProcess::NotRunning) {
            std::fprintf(stderr, "%s did not listen on its %lld port(s), %u first\n", qPrintable(program),
                         (long long)ports.size(), ports.value(0));
            QFile said(errorFile);
            if (!errorFile.isEmpty() && said.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "it said: %s\n", said.readAll().constData());
            return false;
        }
        // Also where QProcess, with no event loop running, learns that the
        // child ended.
        process.waitForFinished(int(kListenPollStep.count()));
    }
    return true;
}

void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Each wait lasts up to kEndTimeoutMs, so a child that ignores SIGTERM can hold the caller for
    // more than 10 s.
    process.terminate();
    if (!process.waitForFinished(kEndTimeoutMs)) {
        process.kill();
        process.waitForFinished(kEndTimeoutMs);
    }
}

double vmhwmKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmHWM: 5120 kB" loses its six-character label, and the first word left is 5120.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).simplified().split(' ').value(0).toDouble();
    }
    return 0;
}

std::int64_t processCpuNs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // "pid (comm) state ...": the name may hold blanks and parentheses, so
    // the fields are counted from the last ')'. utime and stime are the
    // 14th and 15th fields, the 12th and 13th after it.
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    // Skipping ") " makes the state, field 3 of the file, index 0 here; field 14 is therefore
    // index 11 and field 15 index 12.
    const QList<QByteArray> fields = text.mid(close + 2).simplified().split(' ');
    if (fields.size() < 13)
        return -1;
    bool utimeOk = false, stimeOk = false;
    const qint64 ticks = fields[11].toLongLong(&utimeOk) + fields[12].toLongLong(&stimeOk);
    if (!utimeOk || !stimeOk)
        return -1;
    // The kernel counts in clock ticks: at 100 a second, 250 ticks are 2.5e9 ns, and differences
    // under 10 ms do not show.
    return std::int64_t(double(ticks) * 1e9 / double(::sysconf(_SC_CLK_TCK)));
}

} // namespace bench
