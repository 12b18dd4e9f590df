#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// What the module puts in its replies.
enum class ReplyMode {
    // Every reply differs from the one before it of its kind in every
    // channel, so every reply the console decodes toggles all twelve boxes or
    // changes all twelve fields (the most the window can have to repaint).
    Changing,
    // Every reply differs from the one before it in channel 0 only: each
    // decoded reply still shows as one toggled box or one changed field,
    // with the least to repaint.
    Single,
    // The same values every time: after the first reply nothing on the
    // window changes, as with a module whose terminals stand still.
    Steady,
};

struct ModuleCounts
{
    std::uint64_t commands = 0;  // commands cut from the stream
    std::uint64_t outputs = 0;   // "output" replies sent
    std::uint64_t inputs = 0;    // "input" replies sent
    std::uint64_t counters = 0;  // "counter" (all twelve) replies sent
    std::uint64_t counter = 0;   // "counterN" replies sent
    std::uint64_t unanswered = 0; // commands the bench module does not answer
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;

    std::uint64_t replies() const { return outputs + inputs + counters + counter; }
};

// A module on plain blocking POSIX sockets, meant to run on a thread or in a
// process of its own so that it never shares the console's event loop. It
// connects to 127.0.0.1, cuts commands at their closing "&" (the bench always
// uses an empty password) and answers each read command at once with one
// send, "\r" terminated.
class BlockingModule
{
public:
    explicit BlockingModule(ReplyMode mode = ReplyMode::Changing) : m_mode(mode) {}
    ~BlockingModule();
    BlockingModule(const BlockingModule &) = delete;
    BlockingModule &operator=(const BlockingModule &) = delete;

    bool connectTo(std::uint16_t port);

    // Answers until the console closes the link, or until nothing has come
    // for idleTimeoutSeconds.
    void serve(int idleTimeoutSeconds = 600);

    // Takes over a connected descriptor instead of connecting.
    void adopt(int fd);

    const ModuleCounts &counts() const { return m_counts; }

private:
    void answer(std::string_view command);
    void sendReply(const std::string &reply);

    ReplyMode m_mode;
    int m_fd = -1;
    ModuleCounts m_counts;
    std::uint64_t m_counterSequence[12] = {};
    std::uint64_t m_allSequence = 0;
    std::string m_pending;
    std::string m_reply;
};

// Sets TCP_NODELAY on a socket.
void setNoDelay(int fd);

} // namespace bench
