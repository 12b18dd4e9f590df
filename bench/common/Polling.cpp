/*
 * Measures how well the console keeps up with polling, against a module running on a thread of its
 * own, and how a bare timer does at the same interval. Both runs go through measure(), so their
 * tick and CPU figures are obtained alike. runPolling() connects its counters before the module
 * can send anything, and compares them with the module's own counts after the module has been
 * joined.
 */
#include "Polling.h"

#include "Bench.h"
#include "BlockingModule.h"
#include "ConsoleDriver.h"
#include "Wait.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace bench {

namespace {

constexpr int kConnectTimeoutMs = 5000;
// Time for the replies still on their way when polling stops.
constexpr int kSettleMs = 300;

// Runs the event loop for `seconds`, counting the timer's ticks and the
// thread's CPU time.
void measure(QTimer *timer, int intervalMs, int seconds, PollingResult &result)
{
    // The lambda writes to this local vector, so the connection has to be cut before the function
    // returns; the timer outlives it.
    std::vector<std::int64_t> ticks;
    const auto counting = QObject::connect(timer, &QTimer::timeout, timer, [&ticks] { ticks.push_back(nowNs()); });
    const std::int64_t cpu0 = threadCpuNs();
    const std::int64_t t0 = nowNs();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    const std::int64_t t1 = nowNs();
    result.cpuPercent = 100.0 * double(threadCpuNs() - cpu0) / double(t1 - t0);
    QObject::disconnect(counting);
    result.seconds = double(t1 - t0) / 1e9;
    result.ticksDone = ticks.size();
    // Whole intervals that fit in the time really elapsed: 2005 ms at 10 ms gives 200.5, cut to
    // 200. intervalMs must be above zero.
    result.ticksDue = std::uint64_t(double(t1 - t0) / 1e6 / intervalMs);
    std::vector<double> gaps;
    // n ticks give n - 1 gaps, so fewer than two ticks leave the list empty.
    for (std::size_t i = 1; i < ticks.size(); ++i)
        gaps.push_back(double(ticks[i] - ticks[i - 1]) / 1e6);
    result.gapP99Ms = percentile(gaps, 0.99);
    result.gapMaxMs = percentile(gaps, 1.0);
}

} // namespace

PollingResult runPolling(int intervalMs, ReplyMode mode, int seconds, const ConsoleHook &before,
                         const ConsoleHook &after)
{
    PollingResult result;
    ConsoleDriver console;
    if (!console.show())
        return result;
    std::uint64_t shown = 0;
    auto *output0 = console.control<QCheckBox>(QStringLiteral("cb_output0"));
    QObject::connect(output0, &QCheckBox::toggled, output0, [&shown] { ++shown; });
    QObject::connect(console.control<QCheckBox>(QStringLiteral("cb_input0")), &QCheckBox::toggled, output0,
                     [&shown] { ++shown; });
    QObject::connect(console.control<QLineEdit>(QStringLiteral("ed_counter0")), &QLineEdit::textChanged, output0,
                     [&shown] { ++shown; });

    BlockingModule module(mode);
    // Port 0 lets the system pick a free one; the module needs the real number to connect to.
    const quint16 port = console.listenOn(QStringLiteral("0"));
    if (port == 0)
        return result;
    module.start(port);
    // Connected, and the reply to the greeting's Read all outputs is in.
    auto *io = console.control<QGroupBox>(QStringLiteral("gb_io"));
    // The first output reply has bit 0 set in every ReplyMode, so it toggles Output0 and raises
    // shown to 1.
    if (!waitUntil([&] { return io->isEnabled() && shown > 0; }, kConnectTimeoutMs)) {
        std::fprintf(stderr, "the module did not connect\n");
        console.stopListening();
        return result;
    }
    if (before)
        before(console);
    const char *boxes[] = {"cb_output_polling", "cb_input_polling", "cb_counter_polling"};
    for (const char *box : boxes)
        console.control<QCheckBox>(QString::fromLatin1(box))->setChecked(true);
    console.control<QLineEdit>(QStringLiteral("ed_interval"))->setText(QString::number(intervalMs));

    measure(console.control<QTimer>(QStringLiteral("timer_polling")), intervalMs, seconds, result);
    if (after)
        after(console);
    for (const char *box : boxes)
        console.control<QCheckBox>(QString::fromLatin1(box))->setChecked(false);
    // A condition that never holds makes this wait last the full settling time, after polling has
    // stopped and before the connection closes.
    waitUntil([] { return false; }, kSettleMs);
    console.stopListening();
    module.join();

    const ModuleCounts &sent = module.counts();
    result.commandsPerSecond = double(sent.commands) / result.seconds;
    // Both sides count from the greeting: 1 greeting reply and 100 polls of each kind make 101 +
    // 100 + 100 = 301 on either side. In Steady mode repeated values change nothing on the window,
    // so the flag turns out false once a kind of reply repeats.
    result.everyReplyShown = shown == sent.outputs + sent.inputs + sent.counters;
    result.errorBoxes = int(ConsoleDriver::boxes().size());
    result.ok = true;
    return result;
}

PollingResult runTimerFloor(int intervalMs, int seconds)
{
    PollingResult result;
    QTimer timer;
    timer.start(intervalMs);
    measure(&timer, intervalMs, seconds, result);
    // No replies exist here, so none can have been missed.
    result.everyReplyShown = true;
    result.ok = true;
    return result;
}

} // namespace bench
