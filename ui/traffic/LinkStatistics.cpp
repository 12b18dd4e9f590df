/*
 * Keeps running totals and a sliding window of reply times from the traffic lines handed to add()
 * one at a time. Sent lines raise the number of commands waiting, and the next read settles them
 * all at once. Link events end the wait or correct the totals. Reply times are condensed into
 * figures only when asked for.
 */
#include "LinkStatistics.h"

#include "LinkEvents.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

namespace {

// The count at the start of the "never went out" event; 0 for any other text.
quint64 commandsNotSent(std::string_view text)
{
    // Only digits may precede the suffix: "3" gives 3, while "x3", no digits or an overflowing
    // number give 0.
    if (!text.ends_with(linkevent::kCommandsNotSent))
        return 0;
    quint64 count = 0;
    const std::string_view digits = text.substr(0, text.size() - linkevent::kCommandsNotSent.size());
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    return error == std::errc() && end == digits.data() + digits.size() ? count : 0;
}

} // namespace

void LinkStatistics::add(const TrafficRecord::Line &line)
{
    using Kind = TrafficRecord::Kind;
    switch (line.kind) {
    case Kind::Sent:
        ++m_commandsSent;
        if (m_waiting++ == 0)
            m_firstWaitingSince = line.elapsed;
        return;
    case Kind::Received:
        ++m_repliesRead;
        // One read yields one sample, timed from the oldest waiting command: sends at 100 and 150
        // with a read at 180 give 80 ms.
        if (m_waiting > 0) {
            const qint64 ms = line.elapsed - m_firstWaitingSince;
            m_lastReplyMs = ms;
            m_samples.push_back({line.elapsed, ms});
            m_waiting = 0;
        }
        dropOldSamples(line.elapsed);
        return;
    case Kind::Link:
        break;
    case Kind::Error:
    case Kind::Message:
        return;
    }

    const std::string_view text = line.bytes;
    if (text.starts_with(linkevent::kModuleConnected)) {
        ++m_moduleConnections;
        m_waiting = 0;
    } else if (text.starts_with(linkevent::kLinkFailed)) {
        ++m_deadLinks;
        linkEnded();
    } else if (text == linkevent::kModuleLeft || text == linkevent::kStoppedListening) {
        linkEnded();
    } else if (const quint64 notSent = commandsNotSent(text); notSent > 0) {
        // They were counted as sent when they were handed to the link.
        m_commandsSent -= std::min(m_commandsSent, notSent);
    }
}

void LinkStatistics::linkEnded()
{
    // Zeroing the wait keeps a second end event from counting the same commands again.
    m_leftUnanswered += m_waiting;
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
    // The lower middle: of 10, 40, 20, 30 the median is 20. Nothing before it is larger
    // afterwards, so the worst is sought from there on.
    const auto middle = ms.begin() + (qsizetype(ms.size()) - 1) / 2;
    std::nth_element(ms.begin(), middle, ms.end());
    times.median = *middle;
    times.worst = *std::max_element(middle, ms.end());
    return times;
}

void LinkStatistics::dropOldSamples(qint64 now)
{
    // Samples are stored in order of arrival, so the search can stop at the first one young
    // enough.
    while (!m_samples.empty() && m_samples.front().elapsed <= now - kWindow.count())
        m_samples.pop_front();
}
