#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>

class QAbstractSocket;

// Puts replies on the link as a module's network stack does: each whole in
// one write, or, as small embedded stacks do, cut into pieces of a few bytes
// that leave one write each with a pause between them. A reply queues behind
// the pieces still waiting, so the pieces of two replies never mix. A slow
// module's replies can be held back a fixed time each before they go.
class ReplySender : public QObject
{
    Q_OBJECT

public:
    explicit ReplySender(QAbstractSocket &socket, QObject *parent = nullptr);

    // bytes: the size of a piece, 0 for whole replies; gap: the pause between
    // two pieces, 0 for pieces written back to back (still one write each).
    // Replies queued from now on are cut to the new size; the gap holds from
    // the next pause. Throws std::out_of_range for a negative size or gap.
    void setSplit(int bytes, std::chrono::milliseconds gap);
    int splitBytes() const { return m_pieceSize; }
    std::chrono::milliseconds splitGap() const { return m_gap; }

    // Each reply waits this long from send() before it is cut and written,
    // as a module that takes its time to answer; 0 sends at once. Replies
    // keep their order. Throws std::out_of_range for a negative delay.
    void setReplyDelay(std::chrono::milliseconds delay);
    std::chrono::milliseconds replyDelay() const { return m_delay; }

    void send(const QByteArray &reply);
    // Forgets the pieces not yet written: the link they were meant for is gone.
    void clear();
    // Reply bytes held back or cut into pieces, not yet handed to the socket.
    qsizetype waitingBytes() const;

private:
    void queue(const QByteArray &reply);
    void writePieces();
    void releaseDelayed();

    struct Delayed
    {
        std::chrono::steady_clock::time_point due;
        QByteArray reply;
    };

    QAbstractSocket &m_socket;
    QTimer m_gapTimer{this};
    std::deque<QByteArray> m_pieces;
    int m_pieceSize = 0;
    std::chrono::milliseconds m_gap{0};
    QTimer m_delayTimer{this};
    std::deque<Delayed> m_delayed;
    std::chrono::milliseconds m_delay{0};
};
