#include "LinkHealth.h"

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// Below two minutes in seconds, below two hours in minutes, then in hours:
// short enough to leave the status text its room.
QString span(LinkHealth::Clock::duration elapsed)
{
    const auto whole = duration_cast<seconds>(elapsed).count();
    if (whole < 120)
        return QStringLiteral("%1 s").arg(whole);
    if (whole < 120 * 60)
        return QStringLiteral("%1 min").arg(whole / 60);
    return QStringLiteral("%1 h").arg(whole / 3600);
}

} // namespace

void LinkHealth::moduleConnected()
{
    m_connected = true;
    m_lastReply.reset();
    m_firstUnanswered.reset();
}

void LinkHealth::moduleLeft()
{
    m_connected = false;
    m_lastReply.reset();
    m_firstUnanswered.reset();
}

void LinkHealth::commandSent(TimePoint now)
{
    if (m_connected && !m_firstUnanswered)
        m_firstUnanswered = now;
}

void LinkHealth::replyReceived(TimePoint now)
{
    if (!m_connected)
        return;
    m_lastReply = now;
    m_firstUnanswered.reset();
}

LinkHealth::Shown LinkHealth::shown(TimePoint now) const
{
    if (!m_connected)
        return {};
    if (m_firstUnanswered && now - *m_firstUnanswered > kPatience) {
        // A module with another password stays silent, and so does one whose
        // firmware hangs with its TCP stack still up: the field names both.
        return {State::Silent,
                QStringLiteral("silent for %1: password? hung?").arg(span(now - *m_firstUnanswered))};
    }
    if (!m_lastReply)
        return {State::Waiting, QStringLiteral("no reply yet")};
    if (now - *m_lastReply < seconds(1))
        return {State::Answering, QStringLiteral("last reply < 1 s ago")};
    return {State::Answering, QStringLiteral("last reply %1 ago").arg(span(now - *m_lastReply))};
}
