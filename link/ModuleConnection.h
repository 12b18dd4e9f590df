#pragma once

#include "ReplyAssembler.h"
#include "SocketCalls.h"
#include "ThreadTicker.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

class QSocketNotifier;

namespace devicelink {

// One client connection of the server, on a connected non-blocking TCP
// descriptor that it owns. The server owns it; it lives from accept until the
// link ends.
//
// It works on the descriptor itself rather than through QTcpSocket so that
// every failure carries the errno of the call that met it, and so that a
// pending error is seen by our own read, not consumed by a buffered read of
// the toolkit's first.
//
// Its signals carry texts that own their bytes, so they are safe on queued
// connections too.
class ModuleConnection : public QObject
{
    Q_OBJECT

public:
    // At most this many bytes of commands may wait unsent for a module; past
    // it the module is taken to have stopped reading and is let go.
    static constexpr std::size_t kMaxUnsentBytes = 64 * 1024;

    // The system's send buffer for the link, kept small: left to itself it
    // grows to megabytes behind a module that reads slowly, and commands in
    // it can be neither replaced by newer ones nor counted as unsent. A
    // few kilobytes still hold a poll of every group many times over.
    static constexpr int kSendBufferBytes = 4 * 1024;

    // A module that has not yet ended a reply with a control byte may be one
    // that never does: a piece of its reply that nothing completes within
    // this time is decoded as it stands. Pieces of one reply come at most a
    // delayed acknowledgement apart (40 ms on Linux, 200 ms on some stacks)
    // on a working link; 750 ms covers that while a module without
    // terminators is still shown within a second. Once a module has ended a
    // reply with a control byte, its pieces wait for theirs, however late a
    // lost segment is sent again.
    static constexpr std::chrono::milliseconds kQuietTime{750};

    // Keepalive asks a quiet peer whether it is still there after two
    // seconds and then every second; the kernel gives up on a peer that
    // leaves sent bytes unacknowledged, or its window shut, this long.
    static constexpr std::chrono::seconds kKeepAliveIdle{2};
    static constexpr std::chrono::seconds kKeepAliveInterval{1};
    static constexpr std::chrono::milliseconds kUserTimeout{6000};

    // A peer that has answered nothing (no data, no acknowledgement of a
    // command or of a keepalive probe) for this long while being asked is
    // gone: power lost, cable cut, firmware hung. A working peer answers
    // within milliseconds, and even a network that loses everything for two
    // seconds has its first resent segment answered about three seconds
    // after the last answer before the loss, five at the very worst; a lost
    // peer is asked at most two seconds after its last answer (keepalive),
    // so it is noticed within this limit plus one look, whatever is sent.
    static constexpr std::chrono::milliseconds kSilenceLimit{6000};
    static constexpr std::chrono::milliseconds kSilenceLook{500};

    // Takes ownership of the descriptor and sets it up for a module; throws
    // SocketError naming the call when the system refuses.
    explicit ModuleConnection(sys::Descriptor descriptor, QObject *parent = nullptr);
    ~ModuleConnection() override;

    // Hands the bytes to the network at once. Bytes the network cannot take
    // yet wait, in order, and go out as it takes them, so every command
    // reaches the module whole. A failing send ends the link (ended() is
    // raised) and throws SocketError naming "send", unless the system had
    // already given up on the link: that is reported through failed(), as
    // when it is noticed between commands. A module that lets more than
    // kMaxUnsentBytes wait has stopped reading: the link fails with
    // ETIMEDOUT. Returns whether the text is on its way: false when the link
    // ended instead and the text will never go out.
    [[nodiscard]] bool sendText(std::string_view text);

    // The peer's IPv4 address in dotted decimal; empty once closed.
    std::string remoteAddress() const;

    bool isOpen() const { return m_descriptor.isOpen(); }

    // Ends the link from our side; ended() follows at once.
    void close();

    // Bytes handed to sendText that the network has not taken yet.
    std::size_t bytesWaiting() const { return m_unsent.size(); }

signals:
    // Bytes as they came off the network, before replies are put together:
    // what a traffic view shows.
    void bytesReceived(const std::string &bytes);
    // A text ready for decoding: one reply or several, completed by a control
    // byte, or a piece given up on.
    void received(const std::string &text);
    // Every byte that waited (bytesWaiting()) has gone to the network.
    void drained();
    // The link ended with this many of the last commands never sent whole.
    void commandsNotSent(int count);
    // This many bytes of an unfinished reply were dropped: the link ended
    // before their terminator came, or the module began a new reply instead.
    void unfinishedReplyDropped(std::size_t bytes);
    // The system ended the link with this error (a dead or stalled peer);
    // ended() follows.
    void failed(int errorNumber);
    // The link ended: the peer left, it failed, or we closed it. Raised once,
    // while the connection still knows its peer.
    void ended();

private:
    void onReadable();
    void onWritable();
    void lookForSilence();
    // Every connection of a thread is looked at from one timer.
    using SilenceWatch = ThreadTicker<ModuleConnection, &ModuleConnection::lookForSilence>;
    void take(std::string_view bytes);
    void giveUpWaiting();
    void deliver(std::vector<std::string> &texts);
    void fail(int errorNumber);
    void end();
    void release();

    sys::Descriptor m_descriptor;
    std::string m_peerAddress;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    std::string m_unsent;
    // Bytes the network has taken, and where each command still waiting
    // (wholly or in part) ends, both counted from the link's first byte.
    std::uint64_t m_bytesSent = 0;
    std::deque<std::uint64_t> m_unsentEnds;
    protocol::ReplyAssembler m_assembler;
    QTimer m_quietTimer;
    // When the module's bytes were last read: a peer heard from within
    // kSilenceLimit cannot have been silent that long, so the system is not
    // asked.
    std::chrono::steady_clock::time_point m_lastRead = std::chrono::steady_clock::now();
    bool m_ending = false;
};

} // namespace devicelink
