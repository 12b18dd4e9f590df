/*
 * Thins out repeated lines by reason: each reason has its own entry and period, and one
 * single-shot timer serves them all, set for the earliest end. ignored() adds entries and counts,
 * onTimeout() writes or drops those that are due and sets the timer again, and flush() empties the
 * map. The timer needs a running Qt event loop in its thread.
 */
#include "IgnoredMessages.h"

#include <algorithm>
#include <optional>
#include <utility>

IgnoredMessages::IgnoredMessages(Write write, std::chrono::milliseconds period)
    : m_write(std::move(write))
    , m_period(period)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { onTimeout(); });
}

void IgnoredMessages::ignored(const std::string &why, const std::string &shown)
{
    const auto found = m_reasons.find(why);
    if (found != m_reasons.end()) {
        // The period's end is not moved, so a steady stream cannot put off its line.
        ++found->second.count;
        found->second.last = shown;
        return;
    }
    m_reasons.emplace(why, Pending{0, {}, Clock::now() + m_period});
    m_write("ignored " + shown + ": " + why);
    // Every period starts now, so it ends no earlier than any running one:
    // a running timer is already set for the first to end.
    if (!m_timer.isActive())
        m_timer.start(m_period);
}

void IgnoredMessages::flush()
{
    m_timer.stop();
    // Emptied before the first line is written, so the loop runs over entries no longer in the
    // map.
    for (const auto &[why, pending] : std::exchange(m_reasons, {})) {
        if (pending.count > 0)
            writeCount(why, pending);
    }
}

void IgnoredMessages::onTimeout()
{
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto reason = m_reasons.begin(); reason != m_reasons.end();) {
        Pending &pending = reason->second;
        // With a 60 s period, messages counted by 60 s give a line and a new period; none by 120 s
        // drops the reason.
        if (pending.due <= now) {
            if (pending.count == 0) {
                reason = m_reasons.erase(reason);
                continue;
            }
            writeCount(reason->first, pending);
            pending = {0, {}, now + m_period};
        }
        if (!next || pending.due < *next)
            next = pending.due;
        ++reason;
    }
    // A timer may fire a little early; this sets it again.
    if (next)
        m_timer.start(std::max(std::chrono::milliseconds{0}, std::chrono::ceil<std::chrono::milliseconds>(*next - now)));
}

void IgnoredMessages::writeCount(const std::string &why, const Pending &pending)
{
    m_write("ignored " + std::to_string(pending.count) + (pending.count == 1 ? " more message: " : " more messages: ")
            + why + "; the last: " + pending.last);
}
