#pragma once

#include "ModeResponder.h"

#include <cstdint>
#include <string>

namespace bench {

// A module on plain blocking POSIX sockets, meant to run on a thread or in a
// process of its own so that it never shares the console's event loop. It
// connects to 127.0.0.1 and answers through ModeResponder, each reply at once
// with one send.
class BlockingModule
{
public:
    explicit BlockingModule(ReplyMode mode = ReplyMode::Changing) : m_responder(mode) {}
    ~BlockingModule();
    BlockingModule(const BlockingModule &) = delete;
    BlockingModule &operator=(const BlockingModule &) = delete;

    bool connectTo(std::uint16_t port);

    // Answers until the console closes the link, or until nothing has come
    // for idleTimeoutSeconds.
    void serve(int idleTimeoutSeconds = 600);

    // Takes over a connected descriptor instead of connecting.
    void adopt(int fd);

    const ModuleCounts &counts() const { return m_responder.counts(); }

private:
    void sendReply(const std::string &reply);

    ModeResponder m_responder;
    int m_fd = -1;
};

// Sets TCP_NODELAY on a socket.
void setNoDelay(int fd);

} // namespace bench
