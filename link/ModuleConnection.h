#pragma once

#include <QAbstractSocket>
#include <QObject>

#include <string>
#include <string_view>

class QTcpSocket;

namespace devicelink {

// One client connection of the server. The server owns it; it lives from
// accept until the peer leaves or the console closes it.
class ModuleConnection : public QObject
{
    Q_OBJECT

public:
    explicit ModuleConnection(QTcpSocket *socket, QObject *parent = nullptr);
    ~ModuleConnection() override;

    // At most this much may wait unsent for a module before it is taken to
    // have stopped reading and is let go.
    static constexpr qint64 kMaxWaiting = 64 * 1024;

    // Hands the bytes to the network at once in one write. Bytes the socket
    // cannot take yet wait in order in the write buffer, so every command
    // reaches the module whole. A failing write closes the connection
    // (left() is raised first) and raises SocketError naming "send". Once
    // more than kMaxWaiting bytes wait, the connection is closed as if the
    // module had left, rather than letting the buffer grow without end.
    void sendText(std::string_view text);

    // Everything that can be read at this moment.
    std::string receiveText();

    // The peer's IPv4 address in dotted decimal; empty once closed.
    std::string remoteAddress() const;

    bool isOpen() const { return m_socket != nullptr; }

    // Closes the connection from our side; left() follows at once.
    void close();

    // Bytes handed to sendText that the network has not taken yet.
    qint64 bytesWaiting() const;

signals:
    void dataArrived();
    // The peer left or we closed the connection; raised once.
    void left();
    void failed(int errorNumber);

private:
    void onSocketError(QAbstractSocket::SocketError error);
    void release();

    QTcpSocket *m_socket = nullptr;
    bool m_writing = false;
    int m_writeError = 0;
};

} // namespace devicelink
