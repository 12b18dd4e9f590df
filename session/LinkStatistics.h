#pragma once

#include "TrafficRecord.h"

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <optional>

// Figures about the link, taken from the traffic record's lines as they are
// added: no second bookkeeping in the link, so they say exactly what the
// record says.
//
//   commands sent        Sent lines, less those the link ended on before they
//                        went out whole (given again, marked not sent)
//   replies read         replies decoded, as repliesDecoded() is told: a
//                        read holding three replies counts three, a reply
//                        the network cuts in pieces counts once
//   waiting now          commands sent since the module's last read, while it
//                        is connected: they wait for an answer
//   left unanswered      commands still waiting when the link ended (module
//                        left, link failed, stopped listening), those that
//                        never went out included
//   module connections   Connected link events
//   dead links noticed   Failed link events
//   reply time           from the first command that waits to the next read
//                        from the module: one sample per read that ends a
//                        wait. Commands sent together are answered by the
//                        first read, so the time is that of the oldest.
//                        Shown as the last sample, and the median and the
//                        worst of the samples of the last minute.
//
// Every line costs O(1), but for dropping reply times older than a minute,
// each of which was added once; so it can follow every line from the start,
// whether anyone looks or not. Times are the lines' own elapsed times, on a
// clock that is never set: the computer's clock set back cannot keep samples
// past their minute, nor set forward make a reply take an hour. A test's
// record clock drives it without waiting.
class LinkStatistics
{
public:
    static constexpr std::chrono::milliseconds kWindow{60'000};

    struct ReplyTimes
    {
        // Milliseconds; empty while no sample is there to show.
        std::optional<qint64> last;   // the newest sample, however old
        std::optional<qint64> median; // of the last minute's samples
        std::optional<qint64> worst;  // of the last minute's samples
        qsizetype samples = 0;        // in the last minute
    };

    void add(const TrafficRecord::Line &line);
    // Whoever decodes the module's texts says how many replies one held.
    void repliesDecoded(quint64 count);
    // Every figure back to zero; commands waiting now are forgotten.
    void reset();

    quint64 commandsSent() const { return m_commandsSent; }
    quint64 repliesRead() const { return m_repliesRead; }
    quint64 waitingNow() const { return m_waiting; }
    quint64 leftUnanswered() const { return m_leftUnanswered; }
    quint64 moduleConnections() const { return m_moduleConnections; }
    quint64 deadLinksNoticed() const { return m_deadLinks; }
    // As they stand at `now` (TrafficRecord::elapsedNow()): samples older
    // than a minute have dropped out. The median of an even number of
    // samples is the lower middle one: a time that was measured.
    ReplyTimes replyTimes(qint64 now);

private:
    void linkEnded();
    void dropOldSamples(qint64 now);

    struct Sample
    {
        qint64 elapsed = 0; // when the read came, on the lines' elapsed clock
        qint64 ms = 0;
    };

    quint64 m_commandsSent = 0;
    quint64 m_repliesRead = 0;
    quint64 m_waiting = 0;
    quint64 m_leftUnanswered = 0;
    quint64 m_moduleConnections = 0;
    quint64 m_deadLinks = 0;
    // When the oldest of the waiting commands was sent.
    qint64 m_firstWaitingSince = 0;
    std::optional<qint64> m_lastReplyMs;
    std::deque<Sample> m_samples; // oldest first
};
