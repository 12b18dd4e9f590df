#include "ReplySender.h"

#include <QAbstractSocket>

#include <limits>
#include <stdexcept>
#include <utility>

ReplySender::ReplySender(QAbstractSocket &socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_gapTimer.setSingleShot(true);
    connect(&m_gapTimer, &QTimer::timeout, this, &ReplySender::writePieces);
    // Coarse timers may fire a few percent early: a held reply must not.
    m_delayTimer.setSingleShot(true);
    m_delayTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_delayTimer, &QTimer::timeout, this, &ReplySender::releaseDelayed);
}

void ReplySender::setReplyDelay(std::chrono::milliseconds delay)
{
    if (delay.count() < 0 || delay.count() > std::numeric_limits<int>::max())
        throw std::out_of_range("reply delay must not be negative");
    m_delay = delay;
}

void ReplySender::setSplit(int bytes, std::chrono::milliseconds gap)
{
    // QTimer counts its interval in int milliseconds.
    if (bytes < 0 || gap.count() < 0 || gap.count() > std::numeric_limits<int>::max())
        throw std::out_of_range("split size and gap must not be negative");
    m_pieceSize = bytes;
    m_gap = gap;
}

void ReplySender::send(const QByteArray &reply)
{
    if (m_delay.count() == 0 && m_delayed.empty()) {
        queue(reply);
        return;
    }
    m_delayed.push_back({std::chrono::steady_clock::now() + m_delay, reply});
    if (!m_delayTimer.isActive())
        releaseDelayed();
}

void ReplySender::releaseDelayed()
{
    const auto now = std::chrono::steady_clock::now();
    while (!m_delayed.empty() && m_delayed.front().due <= now) {
        const QByteArray reply = std::move(m_delayed.front().reply);
        m_delayed.pop_front();
        queue(reply);
    }
    // A timer that fired a little early waits the rest, rounded up.
    if (!m_delayed.empty())
        m_delayTimer.start(std::chrono::ceil<std::chrono::milliseconds>(m_delayed.front().due - now));
}

void ReplySender::queue(const QByteArray &reply)
{
    const qsizetype pieceSize = m_pieceSize > 0 ? m_pieceSize : reply.size();
    for (qsizetype at = 0; at < reply.size(); at += pieceSize)
        m_pieces.push_back(reply.mid(at, pieceSize));
    // While the timer runs, earlier pieces wait for their turn and this reply
    // waits behind them.
    if (!m_gapTimer.isActive())
        writePieces();
}

void ReplySender::clear()
{
    m_gapTimer.stop();
    m_pieces.clear();
    m_delayTimer.stop();
    m_delayed.clear();
}

qsizetype ReplySender::waitingBytes() const
{
    qsizetype total = 0;
    for (const QByteArray &piece : m_pieces)
        total += piece.size();
    for (const Delayed &held : m_delayed)
        total += held.reply.size();
    return total;
}

void ReplySender::writePieces()
{
    while (!m_pieces.empty()) {
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            clear();
            return;
        }
        // Taken off the queue first: a failing write closes the link, and
        // closing it clears the queue under our feet.
        const QByteArray piece = std::move(m_pieces.front());
        m_pieces.pop_front();
        m_socket.write(piece);
        // A piece is flushed at once, so it reaches the kernel in a write of
        // its own and, with Nagle off, leaves in a segment of its own. Whole
        // replies are left to the event loop as before, so a plain module
        // keeps the timing the console was tested against.
        if (m_pieceSize > 0)
            m_socket.flush();
        if (!m_pieces.empty() && m_gap.count() > 0) {
            m_gapTimer.start(m_gap);
            return;
        }
    }
}
