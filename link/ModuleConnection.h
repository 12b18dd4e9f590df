#pragma once

#include "ReplyAssembler.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

class QSocketNotifier;

namespace devicelink {

// One client connection of the server, on a connected non-blocking TCP
// descriptor that it owns. The server owns it; it lives from accept until the
// peer leaves or the console closes it.
//
// It works on the descriptor itself rather than through QTcpSocket so that
// every failure carries the errno of the call that met it, and so that a
// pending error is seen by our own read, not consumed by a buffered read of
// the toolkit's first.
class ModuleConnection : public QObject
{
    Q_OBJECT

public:
    // At most this much may wait unsent for a module before it is taken to
    // have stopped reading and is let go.
    static constexpr std::size_t kMaxWaiting = 64 * 1024;

    // How long a piece of a reply waits for the control byte that completes
    // it before it is decoded as it stands. Pieces of one reply come at most
    // a delayed acknowledgement apart (40 ms on Linux, 200 ms on some
    // stacks), and a lost segment is resent after the sender's retransmission
    // timeout, 200 ms at the least on a local network; 750 ms covers both
    // with room to spare while a module without terminators is still shown
    // well within a second.
    static constexpr std::chrono::milliseconds kQuietTime{750};

    // Takes ownership of the descriptor and enables dead-peer detection on
    // it; throws SocketError (the descriptor is then closed) when it cannot.
    explicit ModuleConnection(int descriptor, QObject *parent = nullptr);
    ~ModuleConnection() override;

    // Hands the bytes to the network at once. Bytes the network cannot take
    // yet wait, in order, and go out as it takes them, so every command
    // reaches the module whole. A failing send closes the connection (left()
    // is raised first) and raises SocketError naming "send", unless the
    // system had already given up on the link: that is reported through
    // failed(), as when it is noticed between commands. Once more than
    // kMaxWaiting bytes wait, the connection is closed as if the module had
    // left, rather than letting them grow without end. Returns whether the
    // text is on its way: false when the link ended instead and the text
    // will never go out.
    [[nodiscard]] bool sendText(std::string_view text);

    // The next text ready for decoding: one reply or several, completed by a
    // control byte, or a piece given up on. Each is announced by dataArrived().
    std::string receiveText();

    // The peer's IPv4 address in dotted decimal; empty once closed.
    std::string remoteAddress() const;

    bool isOpen() const { return m_descriptor >= 0; }

    // Closes the connection from our side; left() follows at once.
    void close();

    // Bytes handed to sendText that the network has not taken yet.
    std::size_t bytesWaiting() const { return m_unsent.size(); }

signals:
    // Bytes as they came off the network, before replies are put together:
    // what a traffic view shows.
    void bytesReceived(std::string_view bytes);
    void dataArrived();
    // The peer left or we closed the connection; raised once, while still
    // open when the peer left.
    void left();
    // The system ended the link with this error (a dead or stalled peer);
    // left() follows.
    void failed(int errorNumber);

private:
    void onReadable();
    void onWritable();
    void received(std::string_view bytes);
    void giveUpWaiting();
    void deliver();
    void endWithError(int errorNumber);
    void peerLeft();
    void release();

    int m_descriptor = -1;
    std::string m_peerAddress;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    std::string m_unsent;
    protocol::ReplyAssembler m_assembler;
    std::vector<std::string> m_assembled;
    std::deque<std::string> m_ready;
    QTimer m_quietTimer;
};

} // namespace devicelink
