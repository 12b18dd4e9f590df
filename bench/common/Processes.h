#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>

// The programs a benchmark starts as children (the gateway, the broker) and
// what it reads of them from /proc.
namespace bench {

// A port of 127.0.0.1 that was free a moment ago (bound with port 0, then
// let go).
quint16 freePort();
// As many such ports, all different: each is held until all are found.
// Taken below the system's range of ports for outgoing connections
// (ip_local_port_range), so that a program that listens on them and
// connects elsewhere in between (a gateway's broker links) cannot have one
// of its own connections take a port before it listens there.
QList<quint16> freePorts(int count);

// A blocking TCP connection to 127.0.0.1:port with Nagle's delay off, for a
// benchmark's client; -1 when it cannot connect.
int connectToLoopback(quint16 port);

// Whether some socket listens on the port (IPv4, any address), as
// /proc/net/tcp shows it: nothing has to connect to find out.
bool listensOn(quint16 port);

// Whether a socket listens on every one of the ports, from one reading of
// /proc/net/tcp.
bool listensOnAll(const QList<quint16> &ports);

// Starts the program, its output thrown away, and waits until it listens on
// the port; false, with a line on standard error, when it ends or does not
// listen in time.
bool startListening(QProcess &process, const QString &program, const QStringList &arguments, quint16 port,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
// The same for a program that listens on several ports, once all listen;
// its standard error to errorFile when one is named, and printed when it
// does not listen.
bool startListening(QProcess &process, const QString &program, const QStringList &arguments,
                    const QList<quint16> &ports, std::chrono::milliseconds timeout = std::chrono::milliseconds(30000),
                    const QString &errorFile = QString());

// Ends a child with SIGTERM, waiting for it, then SIGKILL if it does not end.
void endProcess(QProcess &process);

// Peak resident memory (VmHWM) of a process, in KiB; 0 when unknown.
double vmhwmKiB(qint64 pid);

// User + system CPU time a process has used so far (utime + stime in
// /proc/PID/stat), in nanoseconds; -1 when unknown.
std::int64_t processCpuNs(qint64 pid);

} // namespace bench
