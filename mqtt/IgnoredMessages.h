#pragma once

#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

// Messages from the broker that the bridge does not act on, in few lines.
//
// Anyone who may publish under the prefix can send thousands a second; a
// line for each would push the record's lines out at once and the oldest
// audit log files after them within minutes. So the first message ignored
// for a reason is written at once, and those that follow for it within the
// period are counted and written as one line when it is over, with the last
// of them ("ignored 2999 more messages: ...; the last: ..."). A period
// without any drops the reason, so the next is written at once again.
// The reasons are the bridge's own few, so what is held stays small.
//
// Counts not yet written are written by flush(), so none is lost.
class IgnoredMessages
{
public:
    static constexpr std::chrono::milliseconds kPeriod{60'000};

    // Writes one line of the bridge's (into the traffic record).
    using Write = std::function<void(const std::string &line)>;

    explicit IgnoredMessages(Write write, std::chrono::milliseconds period = kPeriod);

    // `shown` is the message as a line shows it, `why` the reason in words.
    void ignored(const std::string &why, const std::string &shown);

    // Writes every count not yet written, and forgets every reason.
    void flush();

    // Reasons held now, each with its count and the end of its period.
    std::size_t reasonsHeld() const { return m_reasons.size(); }

private:
    using Clock = std::chrono::steady_clock;

    struct Pending
    {
        std::uint64_t count = 0; // ignored since the line last written
        std::string last;        // the last of them, as shown
        Clock::time_point due{};
    };

    void onTimeout();
    void writeCount(const std::string &why, const Pending &pending);

    Write m_write;
    std::chrono::milliseconds m_period;
    std::map<std::string, Pending> m_reasons;
    QTimer m_timer;
};
