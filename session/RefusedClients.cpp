/*
 * Keeps two sets of tallies, one per pair of reason and address and one per reason for the
 * overflow, and one timer that serves them all. refused() writes or counts; a write there leaves
 * the tally at 0, so it holds only what no line has told yet. onTimeout() settles the tallies that
 * are due and lets armTimer() aim the single-shot timer at the earliest end left. With nothing
 * pending the timer stays stopped until the next refusal, and flush() ends all periods at once.
 */
#include "RefusedClients.h"

#include <algorithm>

namespace {

// The first client from an address now, or those summed up since.
LinkEvent event(RefusedClients::Reason reason, const std::string &from, quint64 count, bool summed)
{
    LinkEvent event;
    event.kind = reason == RefusedClients::Reason::NotTheModuleAddress ? LinkEvent::Kind::Refused
                                                                        : LinkEvent::Kind::TurnedAway;
    event.address = from;
    event.count = count;
    event.summed = summed;
    return event;
}

// The place of the reason's tally in m_others; a further reason needs a larger array and an entry
// in kReasons, or its overflow is never written.
std::size_t indexOf(RefusedClients::Reason reason)
{
    return reason == RefusedClients::Reason::NotTheModuleAddress ? 0 : 1;
}

constexpr RefusedClients::Reason kReasons[] = {RefusedClients::Reason::NotTheModuleAddress,
                                               RefusedClients::Reason::ModuleServed};

} // namespace

RefusedClients::RefusedClients(Write write, std::chrono::milliseconds period)
    : m_write(std::move(write))
    , m_period(period)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { onTimeout(); });
}

void RefusedClients::refused(Reason reason, const std::string &address)
{
    const Clock::time_point now = Clock::now();
    const auto found = m_sources.find({reason, address});
    if (found != m_sources.end()) {
        // With 3000 refusals in one period the first is written at once and the other 2999 are
        // counted here.
        ++found->second.count;
        return;
    }
    if (m_sources.size() < kMostSources) {
        m_sources.emplace(std::pair{reason, address}, Pending{0, now + m_period});
        m_write(event(reason, address, 1, false));
    } else if (Pending &others = m_others[indexOf(reason)]; others.count++ == 0) {
        // The overflow's period starts with its first refusal, which is counted but not written at
        // once.
        others.due = now + m_period;
    }
    // Every period starts now, so it ends no earlier than any running one:
    // a running timer is already set for the first to end.
    if (!m_timer.isActive())
        armTimer(now);
}

void RefusedClients::flush()
{
    m_timer.stop();
    // The map is emptied before the first line is written; the loop runs over the old contents.
    for (const auto &[source, pending] : std::exchange(m_sources, {})) {
        if (pending.count > 0)
            writeCount(source.first, source.second, pending.count);
    }
    for (const Reason reason : kReasons) {
        if (const quint64 count = std::exchange(m_others[indexOf(reason)], {}).count; count > 0)
            writeCount(reason, {}, count);
    }
}

void RefusedClients::onTimeout()
{
    const Clock::time_point now = Clock::now();
    for (auto source = m_sources.begin(); source != m_sources.end();) {
        Pending &pending = source->second;
        if (pending.due > now) {
            ++source;
        } else if (pending.count == 0) {
            // A whole period went by without a refusal, so the place is free for another address.
            source = m_sources.erase(source);
        } else {
            writeCount(source->first.first, source->first.second, pending.count);
            // The address is held for one more period, so refusals that go on give one line a
            // period.
            pending = {0, now + m_period};
            ++source;
        }
    }
    for (const Reason reason : kReasons) {
        Pending &others = m_others[indexOf(reason)];
        if (others.count > 0 && others.due <= now)
            writeCount(reason, {}, std::exchange(others.count, 0));
    }
    armTimer(now);
}

void RefusedClients::armTimer(Clock::time_point now)
{
    std::optional<Clock::time_point> next;
    const auto consider = [&](const Pending &pending) {
        if (!next || pending.due < *next)
            next = pending.due;
    };
    for (const auto &[source, pending] : m_sources)
        consider(pending);
    for (const Pending &others : m_others) {
        // An overflow tally at 0 has no period running; its due time is an old one and would wake
        // the timer for nothing.
        if (others.count > 0)
            consider(others);
    }
    if (!next)
        return;
    // A timer may fire a little early; onTimeout() then sets it again.
    m_timer.start(std::max(std::chrono::milliseconds{0}, std::chrono::ceil<std::chrono::milliseconds>(*next - now)));
}

void RefusedClients::writeCount(Reason reason, const std::string &from, quint64 count)
{
    m_write(event(reason, from, count, true));
}
