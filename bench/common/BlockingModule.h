#pragma once

#include "ModeResponder.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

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

    // Called on the module's thread with each reply just before its first
    // byte is sent: where a benchmark notes the moment a change leaves the
    // module. Set before start().
    using BeforeSend = std::function<void(std::string_view reply)>;
    void setBeforeSend(BeforeSend beforeSend) { m_beforeSend = std::move(beforeSend); }

    void start(std::uint16_t port);
    // Waits for the console to close the link.
    void join();

    // ReplyMode::OnRequest: input 0 flips in the next input reply. Any thread.
    void requestChange() { m_responder.requestChange(); }

    // Read once joined.
    const ModuleCounts &counts() const { return m_responder.counts(); }

private:
    void serve(std::uint16_t port);
    void sendReply(const std::string &reply);

    ModeResponder m_responder;
    BeforeSend m_beforeSend;
    int m_fd = -1;
    std::thread m_thread;
};

} // namespace bench
