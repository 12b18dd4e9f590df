/*
 * Runs a polling phase with the console in this process and the module in another, so the CPU
 * figure, taken from this process, leaves out the module's work. Signals from the window count
 * decoded replies, a slot on the polling timer counts ticks and expected commands, and the module
 * hands over its own counts when it finishes. Those three sources fill one result that lets the
 * caller compare sent with received. A bare timer run gives the floor for the tick and CPU
 * figures.
 */
#include "PollingRun.h"

#include "Measure.h"
#include "ModuleServer.h"
#include "Wait.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

PollingResult runPollingPhase(const PollingPhase &phase, int seconds, const PollingHooks &hooks)
{
    PollingResult result;
    ConsoleDriver console;
    if (!console.show())
        return result;

    auto *timer = console.control<QTimer>(QStringLiteral("timer_polling"));
    auto *output0 = console.control<QCheckBox>(QStringLiteral("cb_output0"));
    auto *input0 = console.control<QCheckBox>(QStringLiteral("cb_input0"));
    auto *counter0 = console.control<QLineEdit>(QStringLiteral("ed_counter0"));
    auto *io = console.control<QGroupBox>(QStringLiteral("gb_io"));

    // Counts ticks throughout the run, while tickTimes takes them during the measurement alone and
    // stops at a million entries, which is 1000 seconds at 1 ms. The tick count goes on past that
    // limit.
    std::uint64_t ticks = 0;
    std::vector<std::int64_t> tickTimes;
    bool measuring = false;
    QObject::connect(timer, &QTimer::timeout, timer, [&] {
        ++ticks;
        if (measuring && tickTimes.size() < 1000000)
            tickTimes.push_back(nowNs());
    });
    // Connected before the console listens, so the reply to the greeting is counted here as it is
    // in the module's totals.
    QObject::connect(output0, &QCheckBox::toggled, output0, [&result] { ++result.decodedOutputs; });
    QObject::connect(input0, &QCheckBox::toggled, input0, [&result] { ++result.decodedInputs; });
    QObject::connect(counter0, &QLineEdit::textChanged, counter0, [&result] { ++result.decodedCounters; });

    const quint16 port = console.listenOn(QStringLiteral("0"));
    ModuleProcess module;
    if (port == 0 || !module.start(executableDirectory() + "/bench_module", port, phase.moduleMode))
        return result;
    // Connected, and the reply to the greeting's Read all outputs is in.
    if (!waitUntil([&] { return io->isEnabled() && output0->isChecked(); }, 5000)) {
        std::fprintf(stderr, "the module did not connect\n");
        console.stopListening();
        module.finish();
        return result;
    }
    std::uint64_t commandsSent = 1; // the greeting
    if (hooks.beforePolling)
        hooks.beforePolling(console);

    const QStringList boxes = {QStringLiteral("cb_output_polling"), QStringLiteral("cb_input_polling"),
                               QStringLiteral("cb_counter_polling")};
    // Adds one expected command for each checked box at every tick, three with all boxes on, and
    // nothing while no connection is active. It is connected before the boxes are checked so that
    // the first polling tick is included.
    QObject::connect(timer, &QTimer::timeout, timer, [&] {
        if (console.server()->activeConnections() > 0)
            for (const auto &name : boxes)
                commandsSent += console.control<QCheckBox>(name)->isChecked() ? 1 : 0;
    });
    for (const auto &name : boxes)
        console.control<QCheckBox>(name)->setChecked(true);
    console.control<QLineEdit>(QStringLiteral("ed_interval"))->setText(QString::number(phase.intervalMs));

    const std::uint64_t ticks0 = ticks;
    // CPU time is read just outside the two clock readings, here and at the end, so the CPU span
    // encloses the whole timed span.
    const std::int64_t cpu0 = processCpuNs();
    const std::int64_t t0 = nowNs();
    measuring = true;
    {
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const std::int64_t t1 = nowNs();
    const std::int64_t cpu1 = processCpuNs();
    measuring = false;
    // Runs with the boxes still checked, so the hook sees the window in its polling state.
    if (hooks.afterMeasuring)
        hooks.afterMeasuring(console);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < tickTimes.size(); ++i)
        gaps.push_back(double(tickTimes[i] - tickTimes[i - 1]) / 1e6);
    result.gapMedian = median(gaps);
    result.gapP99 = percentile(gaps, 0.99);
    result.gapMax = percentile(gaps, 1.0);
    // At a 10 ms interval a gap of 20 ms counts as late and one of 19 ms does not. A gap of 50 ms
    // still counts once, however many ticks it swallowed.
    for (double gap : gaps)
        result.lateTicks += gap >= 2.0 * phase.intervalMs ? 1 : 0;
    result.ticksDone = ticks - ticks0;

    // Stop polling, let the last replies come in, then let the module go.
    for (const auto &name : boxes)
        console.control<QCheckBox>(name)->setChecked(false);
    // The condition never holds, so this waits the full 300 ms. Closing the connection earlier
    // could cut off replies that the module has counted as sent but the window has not shown.
    waitUntil([] { return false; }, 300);
    console.stopListening();
    const std::string counts = module.finish();

    result.seconds = double(t1 - t0) / 1e9;
    // The time really elapsed is used, not the seconds asked for, and the fraction is dropped:
    // 10004 ms at 10 ms gives 1000 ticks due.
    result.ticksDue = std::uint64_t(double(t1 - t0) / 1e6 / phase.intervalMs);
    result.cpuPercent = 100.0 * double(cpu1 - cpu0) / double(t1 - t0);
    result.sentOutputs = ModuleProcess::value(counts, "outputs");
    result.sentInputs = ModuleProcess::value(counts, "inputs");
    result.sentCounters = ModuleProcess::value(counts, "counters");
    result.commandsReceived = ModuleProcess::value(counts, "commands");
    result.commandsSent = commandsSent;
    const auto &shown = ConsoleDriver::boxes();
    result.errors = int(shown.size());
    if (!shown.empty())
        std::printf("  console error boxes: %zu, first: %s\n", shown.size(), qPrintable(shown.front().text));
    // Says that the run went to its end; error boxes are reported through errors and do not clear
    // it.
    result.ok = true;
    return result;
}

// The reply and command fields keep their zeros, since no console or module takes part. intervalMs
// must be above zero, as it divides the elapsed time.
PollingResult runTimerFloor(int intervalMs, int seconds)
{
    PollingResult result;
    QTimer timer;
    std::vector<std::int64_t> tickTimes;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        if (tickTimes.size() < 1000000)
            tickTimes.push_back(nowNs());
    });
    // The timer's ticks are delivered by the event loop, so none is recorded before loop.exec()
    // runs below.
    timer.start(intervalMs);
    const std::int64_t cpu0 = processCpuNs();
    const std::int64_t t0 = nowNs();
    {
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const std::int64_t t1 = nowNs();
    const std::int64_t cpu1 = processCpuNs();
    timer.stop();
    std::vector<double> gaps;
    for (std::size_t i = 1; i < tickTimes.size(); ++i)
        gaps.push_back(double(tickTimes[i] - tickTimes[i - 1]) / 1e6);
    result.seconds = double(t1 - t0) / 1e9;
    result.ticksDone = tickTimes.size();
    result.ticksDue = std::uint64_t(double(t1 - t0) / 1e6 / intervalMs);
    result.cpuPercent = 100.0 * double(cpu1 - cpu0) / double(t1 - t0);
    result.gapMedian = median(gaps);
    result.gapP99 = percentile(gaps, 0.99);
    result.gapMax = percentile(gaps, 1.0);
    for (double gap : gaps)
        result.lateTicks += gap >= 2.0 * intervalMs ? 1 : 0;
    result.ok = true;
    return result;
}

// Converting to double first keeps the fraction: 1 of 8 gives 12.5. The result is not capped, so 3
// of 2 gives 150.
double share(std::uint64_t part, std::uint64_t whole)
{
    return whole ? 100.0 * double(part) / double(whole) : 0.0;
}

} // namespace bench
