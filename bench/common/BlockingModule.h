#pragma once

#include "ModeResponder.h"

#include <cstdint>
#include <string>
#include <thread>

namespace bench {

// The module on plain blocking POSIX sockets, on a thread of its own so that
// it never shares the console's event loop: it connects to 127.0.0.1 and
// answers through ModeResponder, each reply at once with one send, until the
// console closes the link.
class BlockingModule
{
public:
    explicit BlockingModule(ReplyMode mode = ReplyMode::Changing) : m_responder(mode) {}
    ~BlockingModule() { join(); }
    BlockingModule(const BlockingModule &) = delete;
    BlockingModule &operator=(const BlockingModule &) = delete;

    void start(std::uint16_t port);
    // Waits for the console to close the link.
    void join();

    // Read once joined.
    const ModuleCounts &counts() const { return m_responder.counts(); }

private:
    void serve(std::uint16_t port);
    void sendReply(const std::string &reply);

    ModeResponder m_responder;
    int m_fd = -1;
    std::thread m_thread;
};

} // namespace bench
