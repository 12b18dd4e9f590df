/*
 * Makes the same round trip without the console's code: over blocking sockets, over a bare Qt
 * socket, and over that Qt socket with a line edit showing the value. Each path listens on a free
 * loopback port, starts the module with it and takes the connection. The blocking path times its
 * trips in its own run; the Qt paths use EventLoopPath's, where readyRead gathers bytes until a
 * carriage return and passes the reply to onReply. The override of onReply decides whether the
 * trip ends on arrival or when the field's text changes.
 */
#include "SocketPaths.h"

#include "Measure.h"
#include "Wait.h"

#include <QHostAddress>
#include <QRect>
#include <QTcpSocket>
#include <QWindow>

#include <ctime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace roundtrip {

namespace {

constexpr int kConnectTimeoutMs = 5000;
// The field the size of the console's counter fields.
constexpr QRect kFieldGeometry{16, 16, 65, 21};

} // namespace

bool PlainSockets::setUp()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname below writes the chosen port back into address
    // for startModule.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0
        || ::listen(m_listener, 1) < 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) < 0)
        return false;
    startModule(ntohs(address.sin_port));
    // The socket is already listening, so a module that connects before this call simply waits in
    // the queue.
    m_fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_fd < 0)
        return false;
    bench::setNoDelay(m_fd);
    // A recv that waits this long returns -1, which run reports as a reply that never came.
    timeval timeout{};
    timeout.tv_sec = kWatchdogMs / 1000;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return true;
}

bool PlainSockets::run(int trips, std::vector<double> &samplesUs)
{
    const std::string &text = command();
    char buffer[256];
    for (int i = 0; i < trips; ++i) {
        // The pause falls between trips and before t0, so it is in no sample.
        if (m_options.pauseMs() > 0 && i > 0) {
            const timespec pause{0, long(m_options.pauseMs()) * 1000000L};
            ::nanosleep(&pause, nullptr);
        }
        const auto t0 = bench::nowNs();
        if (::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
            return false;
        std::size_t have = 0;
        // TCP may deliver a reply in pieces, so reading goes on until the last byte is the
        // terminator or the buffer is full. The next command goes out only after that.
        do {
            const ssize_t n = ::recv(m_fd, buffer + have, sizeof buffer - have, 0);
            if (n <= 0)
                return false;
            have += std::size_t(n);
        } while (buffer[have - 1] != '\r' && have < sizeof buffer);
        const auto t1 = bench::nowNs();
        samplesUs.push_back(double(t1 - t0) / 1000.0);
        ++m_shown;
    }
    return true;
}

void PlainSockets::tearDown()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Back to -1, so that a second call cannot close a number the system has given out again.
    m_fd = -1;
    joinModule();
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
}

bool QtEcho::setUp()
{
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        return false;
    startModule(m_server.serverPort());
    if (!waitUntil([this] { return m_server.hasPendingConnections(); }, kConnectTimeoutMs))
        return false;
    m_socket = m_server.nextPendingConnection();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] {
        // Bytes of an unfinished reply stay in m_pending until a later readyRead completes it.
        m_pending += m_socket->readAll();
        if (m_pending.endsWith('\r')) {
            onReply(QByteArrayView(m_pending).chopped(1));
            m_pending.clear();
        }
    });
    return true;
}

void QtEcho::tearDown()
{
    if (m_socket)
        m_socket->abort();
    joinModule();
    m_server.close();
}

void QtEcho::send()
{
    const std::string &text = command();
    m_socket->write(text.data(), qint64(text.size()));
    // write alone may leave the bytes in Qt's buffer until control returns to the event loop;
    // flush passes them on now.
    m_socket->flush();
}

void QtEcho::onReply(QByteArrayView)
{
    finishOne();
}

bool QtEchoShown::setUp()
{
    m_field->setGeometry(kFieldGeometry);
    QObject::connect(m_field, &QLineEdit::textChanged, m_field, [this] { finishOne(); });
    m_window.show();
    // An unexposed window is not painted, and the repaint is part of what this path measures.
    if (!waitUntil([this] { return m_window.windowHandle() && m_window.windowHandle()->isExposed(); },
                   kConnectTimeoutMs))
        return false;
    return QtEcho::setUp();
}

void QtEchoShown::onReply(QByteArrayView reply)
{
    // "counter3;<n>": the value after the separator.
    const auto separator = reply.indexOf(';');
    // For "counter3;42" the separator is at 8 and "42" is set. The changed text emits textChanged,
    // which ends the trip.
    m_field->setText(QString::fromLatin1(reply.sliced(separator + 1)));
}

} // namespace roundtrip
