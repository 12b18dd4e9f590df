/*
 * Turns record lines into running totals and reply times. A sent command opens or extends a wait,
 * the next read ends it with one sample, and the link's end moves what still waits to the
 * unanswered total. Lines must come in time order, as old samples leave from the front only.
 */
#include "LinkStatistics.h"

#include <algorithm>
#include <vector>

void LinkStatistics::add(const TrafficRecord::Line &line)
{
    using Kind = TrafficRecord::Kind;
    switch (line.kind) {
    case Kind::Sent:
        if (line.notSent) {
            // Marked after the link ended on it: it was counted as sent when
            // it was handed to the link, and is counted among those left
            // unanswered already.
            m_commandsSent -= std::min<quint64>(m_commandsSent, 1);
            return;
        }
        ++m_commandsSent;
        // Only the first command of a wait sets its start: sent at 1000 and 1200, read at 1500,
        // gives one sample of 500 ms.
        if (m_waiting++ == 0)
            m_firstWaitingSince = line.elapsed;
        return;
    case Kind::Received:
        if (m_waiting > 0) {
            const qint64 ms = line.elapsed - m_firstWaitingSince;
            m_lastReplyMs = ms;
            m_samples.push_back({line.elapsed, ms});
            m_waiting = 0;
        }
        // Done on reads too, so old samples do not pile up while nobody asks for the times.
        dropOldSamples(line.elapsed);
        return;
    case Kind::Link:
        break;
    case Kind::Error:
    case Kind::Message:
    case Kind::Mqtt:
        return;
    }

    if (!line.link)
        return;
    switch (line.link->kind) {
    case LinkEvent::Kind::Connected:
        ++m_moduleConnections;
        m_waiting = 0;
        break;
    case LinkEvent::Kind::Failed:
        ++m_deadLinks;
        linkEnded();
        break;
    case LinkEvent::Kind::Disconnected:
    case LinkEvent::Kind::StoppedListening:
        linkEnded();
        break;
    default:
        break;
    }
}

void LinkStatistics::repliesDecoded(quint64 count)
{
    m_repliesRead += count;
}

void LinkStatistics::linkEnded()
{
    m_leftUnanswered += m_waiting;
    // A Disconnected that follows Failed then adds nothing a second time.
    m_waiting = 0;
}

void LinkStatistics::reset()
{
    *this = LinkStatistics();
}

LinkStatistics::ReplyTimes LinkStatistics::replyTimes(qint64 now)
{
    dropOldSamples(now);
    ReplyTimes times;
    times.last = m_lastReplyMs;
    times.samples = qsizetype(m_samples.size());
    if (m_samples.empty())
        return times;
    std::vector<qint64> ms;
    ms.reserve(m_samples.size());
    for (const Sample &sample : m_samples)
        ms.push_back(sample.ms);
    // With 4 samples this is index 1, with 5 index 2.
    const auto middle = ms.begin() + (qsizetype(ms.size()) - 1) / 2;
    std::nth_element(ms.begin(), middle, ms.end());
    times.median = *middle;
    // nth_element leaves nothing smaller than the median behind it, so the largest is in this
    // part.
    times.worst = *std::max_element(middle, ms.end());
    return times;
}

void LinkStatistics::dropOldSamples(qint64 now)
{
    while (!m_samples.empty() && m_samples.front().elapsed <= now - kWindow.count())
        m_samples.pop_front();
}
