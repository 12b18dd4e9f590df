#pragma once

// An MQTT broker of the test's own: Debian's mosquitto, run as a child with a
// configuration file the test writes, listening on 127.0.0.1 at a port that
// was free (see freePort()), remembering nothing between runs
// (persistence false). Never the system's service. Beside it, what a test
// sees of the broker from outside: a subscriber (mosquitto_sub) and one-shot
// publishes (mosquitto_pub), and the programs that make its files (openssl,
// mosquitto_passwd).

#include "MqttTopics.h"
#include "Wait.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mqtt_test {

inline constexpr int kTimeoutMs = 10000;

// The prefix a module that names none publishes under on this machine:
// mirad/<host>/<name>, the host name as one topic level.
inline std::string defaultPrefix(const std::string &name)
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    return "mirad/" + mqtt::hostLevel(host) + "/" + name;
}

// Runs a program to its end, the event loop going on meanwhile; true when
// it exited with 0.
inline bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ended = waitUntil([&] { return process.state() == QProcess::NotRunning; }, kTimeoutMs);
    const QByteArray all = process.readAll();
    if (output)
        *output = all;
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class Broker
{
public:
    struct Tls
    {
        QString caFile;
        QString certificateFile;
        QString keyFile;
    };

    struct Options
    {
        std::optional<Tls> tls;
        // Not empty: only the users in this file (mosquitto_passwd) get in.
        QString passwordFile;
    };

    Broker() : m_port(freePort())
    {
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_log += m_process.readAll(); });
    }

    ~Broker() { stop(); }

    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    // Starts it on its port (the same one after a stop()), and waits until
    // it takes connections.
    bool start(const Options &options = {})
    {
        const QString config = folder("mosquitto.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QByteArray text = "listener " + QByteArray::number(m_port) + " 127.0.0.1\n"
                          "persistence false\n"
                          "log_dest stderr\n"
                          "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
                          "connection_messages true\n";
        // As root it would change to the mosquitto user, who may not read
        // the test's folder; as anyone else this line changes nothing.
        if (const passwd *user = getpwuid(geteuid()))
            text += QByteArray("user ") + user->pw_name + "\n";
        if (options.passwordFile.isEmpty())
            text += "allow_anonymous true\n";
        else
            text += "allow_anonymous false\npassword_file " + options.passwordFile.toUtf8() + "\n";
        if (options.tls) {
            text += "cafile " + options.tls->caFile.toUtf8() + "\n";
            text += "certfile " + options.tls->certificateFile.toUtf8() + "\n";
            text += "keyfile " + options.tls->keyFile.toUtf8() + "\n";
        }
        file.write(text);
        file.close();

        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(MOSQUITTO_BROKER, {"-c", config});
        return waitUntil([this] { return m_process.state() == QProcess::NotRunning || accepts(); }, kTimeoutMs)
               && m_process.state() == QProcess::Running;
    }

    // Killed, as a broker that crashed or lost power: it says goodbye to nobody.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, kTimeoutMs);
    }

    // A broker that takes no more from the network, and takes it again.
    void pause() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(m_process.processId()), SIGCONT); }

    quint16 port() const { return m_port; }
    // A file in a folder of the broker's, removed with it.
    QString folder(const QString &name) const { return m_folder.filePath(name); }
    // What it logged so far.
    const QByteArray &log() const { return m_log; }

private:
    // A port that was free a moment ago, below the system's range for
    // outgoing connections (ip_local_port_range). A test leaves the port
    // empty for seconds while the bridge tries it; one of the range could in
    // the meantime be taken by another test's port 0, or be the very port a
    // try connects from, so that the try reaches itself.
    static quint16 freePort()
    {
        int ephemeral = 32768;
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        if (range.open(QIODevice::ReadOnly))
            ephemeral = range.readAll().simplified().split(' ').value(0).toInt();
        constexpr int kLowest = 10000;
        const int span = std::max(ephemeral - kLowest, 1);
        for (int tried = 0; tried < 1000; ++tried) {
            QTcpServer probe;
            if (probe.listen(QHostAddress::LocalHost, quint16(kLowest + int(QRandomGenerator::global()->bounded(span)))))
                return probe.serverPort();
        }
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    bool accepts() const
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        return waitUntil([&] { return socket.state() != QAbstractSocket::ConnectingState
                                      && socket.state() != QAbstractSocket::HostLookupState; },
                         kTimeoutMs)
               && socket.state() == QAbstractSocket::ConnectedState;
    }

    QTemporaryDir m_folder;
    quint16 m_port = 0;
    QProcess m_process;
    QByteArray m_log;
};

// Makes a certificate authority and a certificate signed by it for the
// names given (127.0.0.1 by default), as a TLS listener needs, in the
// broker's folder; name tells the files of one such authority from another's.
inline std::optional<Broker::Tls> makeCertificates(const Broker &broker, const QString &name,
                                                   const QByteArray &names = "IP:127.0.0.1,DNS:localhost")
{
    const QString ca = broker.folder(name + "-ca.crt");
    const QString caKey = broker.folder(name + "-ca.key");
    const QString key = broker.folder(name + "-server.key");
    const QString request = broker.folder(name + "-server.csr");
    const QString certificate = broker.folder(name + "-server.crt");
    const QString extensions = broker.folder(name + "-server.ext");
    QFile extensionFile(extensions);
    if (!extensionFile.open(QIODevice::WriteOnly))
        return std::nullopt;
    extensionFile.write("subjectAltName=" + names + "\n");
    extensionFile.close();
    const QStringList ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const bool made =
        run("openssl", QStringList{"req", "-x509"} + ecKey
                           + QStringList{"-keyout", caKey, "-out", ca, "-days", "2", "-subj", "/CN=" + name + " test CA"})
        && run("openssl", QStringList{"req"} + ecKey
                              + QStringList{"-keyout", key, "-out", request, "-subj", "/CN=" + name + " broker"})
        && run("openssl", {"x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out",
                           certificate, "-days", "2", "-extfile", extensions});
    if (!made)
        return std::nullopt;
    return Broker::Tls{ca, certificate, key};
}

// A relay to the broker whose connections are made late, as a broker across
// a network is reached a while after connect() returns: while it holds back,
// its accept queue (of one) is full, so the system drops a client's SYN and
// the client's connection is made only on its retry, a second later.
class SlowRelay
{
public:
    explicit SlowRelay(const Broker &broker) : m_brokerPort(broker.port())
    {
        m_server.setListenBacklogSize(0);
        m_server.listen(QHostAddress::LocalHost, 0);
        m_server.pauseAccepting();
        m_filler.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        waitUntil([this] { return m_filler.state() == QAbstractSocket::ConnectedState; }, kTimeoutMs);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { relay(); });
    }

    quint16 port() const { return m_server.serverPort(); }

    // Takes connections from now on, the filler's first.
    void letIn() { m_server.resumeAccepting(); }
    // Stops listening: a client's next SYN is answered with a reset.
    void refuse() { m_server.close(); }

    // Connections relayed to the broker, the filler's among them.
    int relayed() const { return m_relayed; }

private:
    void relay()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            auto *broker = new QTcpSocket(client);
            QObject::connect(client, &QTcpSocket::readyRead, broker, [client, broker] { broker->write(client->readAll()); });
            QObject::connect(broker, &QTcpSocket::readyRead, client, [client, broker] { client->write(broker->readAll()); });
            QObject::connect(client, &QTcpSocket::disconnected, broker, &QTcpSocket::disconnectFromHost);
            QObject::connect(broker, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            QObject::connect(broker, &QTcpSocket::connected, client, [client, broker] { broker->write(client->readAll()); });
            broker->connectToHost(QHostAddress::LocalHost, m_brokerPort);
            ++m_relayed;
        }
    }

    quint16 m_brokerPort = 0;
    QTcpServer m_server;
    QTcpSocket m_filler;
    int m_relayed = 0;
};

// One message as a subscriber saw it.
struct Seen
{
    bool retained = false;
    std::string topic;
    std::string payload;
};

// mosquitto_sub on a topic filter, QoS 1, keeping every message it prints.
class Subscriber
{
public:
    Subscriber(const Broker &broker, const QString &filter, const QStringList &more = {})
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { take(); });
        m_process.start("mosquitto_sub", QStringList{"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t",
                                                     filter, "-q", "1", "-F", "%r %t %p"}
                                             + more);
    }

    ~Subscriber()
    {
        m_process.kill();
        waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, kTimeoutMs);
    }

    const std::vector<Seen> &seen() const { return m_seen; }

    // The last payload seen on each topic.
    std::map<std::string, std::string> latest() const
    {
        std::map<std::string, std::string> values;
        for (const Seen &message : m_seen)
            values[message.topic] = message.payload;
        return values;
    }

    long count(const std::string &topic) const
    {
        return std::count_if(m_seen.begin(), m_seen.end(), [&](const Seen &message) { return message.topic == topic; });
    }

    // Waits until the last payload seen on the topic is this one.
    bool waitFor(const std::string &topic, const std::string &payload)
    {
        return waitUntil(
            [&] {
                const auto values = latest();
                const auto value = values.find(topic);
                return value != values.end() && value->second == payload;
            },
            kTimeoutMs);
    }

    // Waits until a message has been seen on this many topics.
    bool waitForTopics(std::size_t count)
    {
        return waitUntil([&] { return latest().size() >= count; }, kTimeoutMs);
    }

    // What it printed on its error channel: why it could not subscribe.
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    void take()
    {
        m_unfinished += m_process.readAllStandardOutput();
        for (qsizetype end = m_unfinished.indexOf('\n'); end >= 0; end = m_unfinished.indexOf('\n')) {
            const QByteArray line = m_unfinished.left(end);
            m_unfinished.remove(0, end + 1);
            // "<retained 0|1> <topic> <payload>"
            const qsizetype space = line.indexOf(' ', 2);
            Seen message;
            message.retained = line.startsWith('1');
            message.topic = line.mid(2, space < 0 ? -1 : space - 2).toStdString();
            message.payload = space < 0 ? std::string() : line.mid(space + 1).toStdString();
            m_seen.push_back(std::move(message));
        }
    }

    QProcess m_process;
    QByteArray m_unfinished;
    std::vector<Seen> m_seen;
};

// Publishes one message with mosquitto_pub at QoS 1: once it returns true,
// the broker has taken it. An empty payload is sent as an empty message.
inline bool publish(const Broker &broker, const std::string &topic, const std::string &payload, bool retain = false,
                    const QStringList &more = {})
{
    QStringList arguments{"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1", "-t",
                          QString::fromStdString(topic)};
    if (payload.empty())
        arguments << "-n";
    else
        arguments << "-m" << QString::fromStdString(payload);
    if (retain)
        arguments << "-r";
    return run("mosquitto_pub", arguments + more);
}

} // namespace mqtt_test
