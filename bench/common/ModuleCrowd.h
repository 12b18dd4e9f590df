#pragma once

#include "ModeResponder.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace bench {

// Many simulated modules at the cost of one: each module is a client socket
// with a ModeResponder of its own, and one thread of the benchmark serves
// them all from one epoll loop, each reply sent at once. A thousand modules
// as a thousand processes or threads would take the machine from the
// program measured.
class ModuleCrowd
{
public:
    explicit ModuleCrowd(ReplyMode mode) : m_mode(mode) {}
    ~ModuleCrowd();
    ModuleCrowd(const ModuleCrowd &) = delete;
    ModuleCrowd &operator=(const ModuleCrowd &) = delete;

    // Connects one module to each port of 127.0.0.1 and serves them all
    // until stop(). False, with a line on standard error, when a module
    // could not connect.
    bool start(const std::vector<std::uint16_t> &ports);
    // Closes every module's link and ends the thread.
    void stop();

    std::size_t size() const { return m_modules.size(); }
    // ReplyMode::OnRequest: the module's input 0 flips in its next input
    // reply. Any thread.
    void requestChange(std::size_t module) { m_modules[module]->responder.requestChange(); }
    // Links the other end closed or broke while the crowd was serving.
    std::size_t linksLost() const { return m_linksLost.load(); }
    // Commands answered, over every module.
    std::uint64_t commandsAnswered() const { return m_answered.load(); }

    // Each module's polls from beginCounting() to endCounting(): how many it
    // answered, and its longest wait for the next, the start and the end of
    // the window counted as polls. Read after stop().
    struct Polls
    {
        std::uint64_t answered = 0;
        std::chrono::steady_clock::duration largestGap{};
        // When the longest wait ended, from beginCounting().
        std::chrono::steady_clock::duration largestGapEnd{};
    };
    void beginCounting();
    void endCounting();
    std::vector<Polls> polls() const;

private:
    struct Module
    {
        explicit Module(ReplyMode mode) : responder(mode) {}
        ModeResponder responder;
        int fd = -1;
        Polls polls; // touched by the serving thread only, until stop()
        std::chrono::steady_clock::time_point lastPoll{};
    };

    void serve();
    // Reads what came and answers it; false once the link is gone.
    bool answer(Module &module);

    ReplyMode m_mode;
    std::vector<std::unique_ptr<Module>> m_modules;
    int m_epoll = -1;
    int m_wake = -1; // an eventfd: stop() wakes the loop through it
    std::atomic<bool> m_stopping{false};
    std::atomic<std::size_t> m_linksLost{0};
    std::atomic<std::uint64_t> m_answered{0};
    std::atomic<bool> m_counting{false};
    std::chrono::steady_clock::time_point m_countingFrom{}; // set before m_counting
    std::chrono::steady_clock::time_point m_stopped{}; // set by endCounting()
    std::thread m_thread;
};

} // namespace bench
