/*
 * Holds wishes in one slot per channel and kind, and keeps the send times of commands still
 * awaiting a reply. A new wish pushes out the one in its slot, while order numbers let the oldest
 * be found across slots. Wishes that are replaced or dropped leave through end(), which tells
 * their callback; one taken by takeOldest() leaves with its callback uncalled, so the taker has to
 * tell it.
 */
#include "CommandWishes.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

bool CommandWishes::waits(const protocol::Command &command)
{
    using Action = protocol::Command::Action;
    return command.action == Action::SwitchOutput || command.action == Action::ClearCounter;
}

std::size_t CommandWishes::slotOf(const protocol::Command &command)
{
    if (!waits(command))
        throw std::invalid_argument("not a command that waits");
    const int channel = command.channel;
    if (channel < 0 || channel >= ModuleState::kChannels)
        throw std::out_of_range("no such channel: " + std::to_string(channel));
    const bool clears = command.action == protocol::Command::Action::ClearCounter;
    // Switch wishes fill the first half of the slots, clear wishes the second: with 12 channels,
    // clearing counter 3 lands in slot 15.
    return std::size_t(channel) + (clears ? std::size_t(ModuleState::kChannels) : 0);
}

void CommandWishes::end(std::optional<Slot> &slot, WishOutcome outcome)
{
    // Callers pass slots without looking, so an empty one must leave the count alone.
    if (!slot)
        return;
    // Off its slot before it is told, so that whoever hears it finds the
    // slot as it now is.
    Done done = std::move(slot->wish.done);
    slot.reset();
    --m_waiting;
    if (done)
        done(outcome);
}

void CommandWishes::put(Wish wish)
{
    std::optional<Slot> &slot = m_slots[slotOf(wish.command)];
    end(slot, WishOutcome::Replaced);
    // A replacement gets a new order number and so goes to the back: outputs 2, 5, then 2 again
    // leaves 5 the oldest.
    slot = Slot{std::move(wish), m_nextOrder++};
    ++m_waiting;
}

void CommandWishes::replace(const protocol::Command &command)
{
    if (command.action == protocol::Command::Action::ClearCounters) {
        for (int channel = 0; channel < ModuleState::kChannels; ++channel)
            replace(protocol::Command::clearCounter(channel));
        return;
    }
    // No wish waits for a channel there is not; the command itself says so.
    if (waits(command) && command.channel >= 0 && command.channel < ModuleState::kChannels)
        end(m_slots[slotOf(command)], WishOutcome::Replaced);
}

std::optional<CommandWishes::Wish> CommandWishes::takeOldest()
{
    std::optional<Slot> *oldest = nullptr;
    for (std::optional<Slot> &slot : m_slots) {
        if (slot && (!oldest || slot->order < (*oldest)->order))
            oldest = &slot;
    }
    if (!oldest)
        return std::nullopt;
    Wish wish = std::move((*oldest)->wish);
    oldest->reset();
    --m_waiting;
    return wish;
}

void CommandWishes::dropAll()
{
    for (std::optional<Slot> &slot : m_slots)
        end(slot, WishOutcome::Dropped);
}

void AwaitedReplies::sent(Clock::time_point now)
{
    m_sentAt.push_back(now);
    if (m_sentAt.size() > kMostHeld)
        m_sentAt.pop_front();
}

void AwaitedReplies::answered(std::size_t replies)
{
    // A module may say more than it was asked (a reply of its own accord):
    // that answers nothing more.
    m_sentAt.erase(m_sentAt.begin(), m_sentAt.begin() + std::ptrdiff_t(std::min(replies, m_sentAt.size())));
}

std::size_t AwaitedReplies::awaited(Clock::time_point now)
{
    // Times stand oldest first, so the first one young enough ends the search.
    while (!m_sentAt.empty() && now - m_sentAt.front() >= kReplyWait)
        m_sentAt.pop_front();
    return m_sentAt.size();
}

std::optional<AwaitedReplies::Clock::time_point> AwaitedReplies::nextForgetting() const
{
    if (m_sentAt.empty())
        return std::nullopt;
    // The same limit as in awaited(), which at exactly this time already forgets the entry.
    return m_sentAt.front() + kReplyWait;
}
