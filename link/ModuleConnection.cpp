#include "ModuleConnection.h"

#include "LinkErrors.h"
#include "SocketErrorNumber.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <cerrno>

#include <sys/socket.h>

namespace devicelink {

namespace {

// Hands the bytes straight to the network when nothing waits before them,
// and returns how many it took. QTcpSocket::write would switch the socket's
// write notifier on and flush() would switch it off again: two wake-ups of
// the event loop for every command. Returns 0, leaving everything to the
// socket's own write, when bytes already wait, the socket is not connected,
// the network takes nothing now, or the send fails (the socket's own write
// then meets the same failure and reports it as always).
std::size_t sendAtOnce(QTcpSocket &socket, std::string_view text)
{
    if (text.empty() || socket.state() != QAbstractSocket::ConnectedState || socket.bytesToWrite() > 0)
        return 0;
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor < 0)
        return 0;
    for (;;) {
        const ssize_t sent = ::send(int(descriptor), text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return std::size_t(sent);
        if (errno != EINTR)
            return 0;
    }
}

} // namespace

ModuleConnection::ModuleConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
    // Commands are a few dozen bytes and polling sends them back to back:
    // never hold one back waiting for the previous one's acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    connect(m_socket, &QTcpSocket::readyRead, this, &ModuleConnection::dataArrived);
    connect(m_socket, &QTcpSocket::disconnected, this, &ModuleConnection::left);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &ModuleConnection::onSocketError);
}

ModuleConnection::~ModuleConnection()
{
    release();
}

void ModuleConnection::sendText(std::string_view text)
{
    if (!m_socket)
        throw SocketError(ENOTCONN, "send");
    const std::size_t taken = sendAtOnce(*m_socket, text);
    if (taken > 0 && taken == text.size())
        return;
    // What the network did not take waits, in order, in the write buffer.
    text.remove_prefix(taken);
    m_writing = true;
    m_writeError = 0;
    m_socket->write(text.data(), qint64(text.size()));
    // Write now rather than on the next turn of the event loop.
    m_socket->flush();
    m_writing = false;
    if (m_writeError != 0)
        throw SocketError(m_writeError, "send");
    if (m_socket && m_socket->bytesToWrite() > kMaxWaiting)
        close();
}

std::string ModuleConnection::receiveText()
{
    if (!m_socket)
        return {};
    const QByteArray bytes = m_socket->readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

std::string ModuleConnection::remoteAddress() const
{
    if (!m_socket)
        return {};
    return m_socket->peerAddress().toString().toStdString();
}

void ModuleConnection::close()
{
    if (!m_socket)
        return;
    release();
    emit left();
}

qint64 ModuleConnection::bytesWaiting() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

void ModuleConnection::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_writing) {
        // Reported to the caller of sendText once the connection is gone.
        m_writeError = errorNumberForWrite(error);
        return;
    }
    // A peer closing or resetting the link is the module leaving, not a fault.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    emit failed(errorNumberFor(error));
}

void ModuleConnection::release()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

} // namespace devicelink
