#pragma once

#include "BlockingModule.h"
#include "Options.h"

#include <QEvent>
#include <QEventLoop>
#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace roundtrip {

// How long a run waits for a reply before it gives up.
constexpr int kWatchdogMs = 120000;
// The counter the round trips read.
constexpr int kChannel = 3;

// The command every path sends: the console's, with its default (empty)
// password; the bench never uses another.
const std::string &command();

// Pins the calling thread to one CPU.
void pinCallingThread(int cpu);

// One way of making round trips, each with its module on a thread of its own.
class Path
{
public:
    // Floor: what the console's window is judged against. Reference: shown
    // for comparison. Console: the console itself.
    enum class Role { Reference, Floor, Console };

    explicit Path(const Options &options) : m_options(options) {}
    virtual ~Path() = default;
    Path(const Path &) = delete;
    Path &operator=(const Path &) = delete;

    virtual const char *name() const = 0;
    virtual Role role() const = 0;
    virtual bool setUp() = 0;
    // Appends one sample per round trip, in microseconds. False if a reply
    // never came.
    virtual bool run(int trips, std::vector<double> &samplesUs) = 0;
    // Closes the link and waits for the module thread to end.
    virtual void tearDown() = 0;

    std::uint64_t repliesShown() const { return m_shown; }
    const bench::ModuleCounts &moduleCounts() const { return m_module.counts(); }

protected:
    void startModule(quint16 port);
    void joinModule();

    const Options &m_options;
    std::uint64_t m_shown = 0;

private:
    bench::BlockingModule m_module;
    std::thread m_moduleThread;
};

// Runs a function from a posted event of its own priority.
class PostedCall : public QObject
{
public:
    static constexpr QEvent::Type kType = QEvent::User;

    explicit PostedCall(std::function<void()> function) : m_function(std::move(function)) {}

    void post(int priority);

protected:
    bool event(QEvent *event) override;

private:
    std::function<void()> m_function;
};

// The shape of the paths that run in Qt's event loop: a round trip starts
// from an event (see Pace) and ends in a signal handler.
class EventLoopPath : public Path
{
public:
    using Path::Path;

    bool run(int trips, std::vector<double> &samplesUs) override;

protected:
    // Hands the command over.
    virtual void send() = 0;
    // The reply is shown.
    void finishOne();

private:
    void startOne();

    PostedCall m_next{[this] { startOne(); }};
    std::vector<double> *m_samples = nullptr;
    QEventLoop *m_loop = nullptr;
    int m_remaining = 0;
    bool m_failed = false;
    std::int64_t m_t0 = 0;
};

} // namespace roundtrip
