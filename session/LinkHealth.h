#pragma once

#include <QString>

#include <chrono>
#include <optional>

// How the link to the module is doing, in words for the status bar: the time
// since the module's last reply, or a warning once commands have gone
// unanswered for too long. Nothing while no module is connected.
//
// No widgets and no clock of its own: every call is given the time, so tests
// step through minutes of silence without waiting.
class LinkHealth
{
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // Commands unanswered for longer than this raise the warning. Replies
    // come within milliseconds, so this is silence, not a slow module.
    static constexpr std::chrono::seconds kPatience{3};

    enum class State {
        NoModule,  // nothing shown
        Waiting,   // connected, no reply yet and none overdue
        Answering, // the module has replied, and nothing is overdue
        Silent,    // commands unanswered for longer than kPatience: the warning
    };

    struct Shown
    {
        State state = State::NoModule;
        QString text;
        bool warning() const { return state == State::Silent; }
        bool operator==(const Shown &) const = default;
    };

    void moduleConnected();
    void moduleLeft();
    void commandSent(TimePoint now);
    // Any bytes from the module count: it is answering.
    void replyReceived(TimePoint now);

    bool connected() const { return m_connected; }
    Shown shown(TimePoint now) const;

private:
    bool m_connected = false;
    std::optional<TimePoint> m_lastReply;
    // The first command sent since the last reply, while none has come.
    std::optional<TimePoint> m_firstUnanswered;
};
