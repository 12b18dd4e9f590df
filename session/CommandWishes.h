#pragma once

#include "Commands.h"
#include "CommandOrigin.h"
#include "ModuleState.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

// What became of a wish (see CommandWishes).
enum class WishOutcome {
    Sent,     // it goes to the module now
    Replaced, // a newer wish, or a command, for the same channel came before it could go
    Dropped,  // the module left before it could go, or none was served
};

// Commands of which only the newest for its channel counts: what others ask
// of the module through a face (the MQTT bridge), held while the module
// cannot take them yet. One switch wish per output and one clear wish per
// counter wait at most, so a flood of them keeps no more than 24, and what
// goes out at last is what was asked last.
class CommandWishes
{
public:
    using Done = std::function<void(WishOutcome)>;

    struct Wish
    {
        protocol::Command command; // switching an output or clearing a counter
        CommandOrigin origin = CommandOrigin::Mqtt; // the face that passed it on
        Done done;                 // told once what became of it; may be empty
    };

    // Whether a command can wait as a wish: it switches an output or clears
    // one counter. Any other goes as it is asked.
    static bool waits(const protocol::Command &command);

    // A command that cannot wait (see waits()) is refused with
    // std::invalid_argument, a channel outside 0 to 11 with
    // std::out_of_range. A wish waiting for the same channel is told Replaced.
    void put(Wish wish);
    // This command went by another way: the waiting wishes it stands for
    // (the same output's switch, the same counter's clearing, every counter's
    // for clearing them all) are told Replaced. Any command may be given.
    void replace(const protocol::Command &command);
    // The wish that has waited longest, taken off its slot.
    std::optional<Wish> takeOldest();
    // Every waiting wish is told Dropped.
    void dropAll();
    bool empty() const { return m_waiting == 0; }
    std::size_t waiting() const { return m_waiting; }

private:
    struct Slot
    {
        Wish wish;
        std::uint64_t order = 0;
    };

    static std::size_t slotOf(const protocol::Command &command);
    void end(std::optional<Slot> &slot, WishOutcome outcome);

    std::array<std::optional<Slot>, 2 * ModuleState::kChannels> m_slots;
    std::uint64_t m_nextOrder = 0;
    std::size_t m_waiting = 0;
};

// Commands sent to the module and not answered yet. The module answers each
// command with one reply, in order, so each reply answers the oldest. A
// command it never answers (one it refused, with a wrong password) is
// forgotten after kReplyWait, so that it holds nothing back for longer.
class AwaitedReplies
{
public:
    using Clock = std::chrono::steady_clock;

    // A working module answers within milliseconds.
    static constexpr std::chrono::milliseconds kReplyWait{1000};
    // Beyond this many, the oldest is forgotten: a module that answers
    // nothing while commands go on costs no more memory than this.
    static constexpr std::size_t kMostHeld = 256;

    void sent(Clock::time_point now);
    void answered(std::size_t replies);
    // How many are awaited now; those sent kReplyWait ago or earlier are
    // forgotten first.
    std::size_t awaited(Clock::time_point now);
    // When the oldest awaited will be forgotten; none when nothing is awaited.
    std::optional<Clock::time_point> nextForgetting() const;
    void clear() { m_sentAt.clear(); }

private:
    std::deque<Clock::time_point> m_sentAt;
};
