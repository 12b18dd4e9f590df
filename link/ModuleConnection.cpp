#include "ModuleConnection.h"

#include "LinkErrors.h"
#include "SocketErrorNumber.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace devicelink {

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
