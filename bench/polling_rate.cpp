// Polling: the three Polling boxes checked, against a module in a process of
// its own that answers at once. For each phase: polling ticks done against
// ticks due, replies decoded against replies sent, and the console's CPU use.
//
//   polling_rate [--seconds N] [--fast-interval MS] [--phases LIST]
//
// Floor for the fast phases: a bare QTimer with an empty slot in the same
// event loop; Qt rounds every timer wait up to a whole millisecond, so even
// it falls short of one tick per millisecond.
//
// Phases (LIST is a comma-separated choice, all by default):
//   fast-single   1 ms, each reply changes channel 0 only
//   fast-all      1 ms, each reply changes all twelve channels
//   slow-single   250 ms (the default interval), channel 0 only
//   slow-all      250 ms, all twelve channels
//   slow-steady   250 ms, replies that never change
//
// Replies decoded are counted on the window itself: every reply of a
// changing module flips bit 0 (or all bits) or moves counter 0 (or all
// counters), so each one the console decodes shows as one toggled() of
// Output0/Input0 or one textChanged() of Counter0.
#include "ConsoleDriver.h"
#include "Measure.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Phase
{
    const char *name;
    int intervalMs;
    const char *moduleMode; // "changing", "single" or "steady"
    const char *describe;
};

struct PhaseResult
{
    double seconds = 0;
    std::uint64_t ticksDone = 0;
    std::uint64_t ticksDue = 0;
    double cpuPercent = 0;
    std::uint64_t decodedOutputs = 0, decodedInputs = 0, decodedCounters = 0;
    std::uint64_t sentOutputs = 0, sentInputs = 0, sentCounters = 0;
    std::uint64_t commandsReceived = 0, commandsSent = 0;
    // Time between ticks during the measurement, in milliseconds.
    double gapMedian = 0, gapP99 = 0, gapMax = 0;
    std::uint64_t lateTicks = 0; // ticks that came a whole interval or more late
    int errors = 0;
    bool ok = false;
};

PhaseResult runPhase(const Phase &phase, int seconds)
{
    PhaseResult result;
    bench::ConsoleDriver console;
    auto &form = console.form();
    form.show();
    if (!waitUntil([&form] { return form.windowHandle() && form.windowHandle()->isExposed(); }, 5000))
        return result;

    auto *timer = console.control<QTimer>(QStringLiteral("timer_polling"));
    auto *output0 = console.control<QCheckBox>(QStringLiteral("cb_output0"));
    auto *input0 = console.control<QCheckBox>(QStringLiteral("cb_input0"));
    auto *counter0 = console.control<QLineEdit>(QStringLiteral("ed_counter0"));
    auto *io = console.control<QGroupBox>(QStringLiteral("gb_io"));

    std::uint64_t ticks = 0;
    std::vector<std::int64_t> tickTimes;
    bool measuring = false;
    QObject::connect(timer, &QTimer::timeout, timer, [&] {
        ++ticks;
        if (measuring && tickTimes.size() < 1000000)
            tickTimes.push_back(bench::nowNs());
    });
    QObject::connect(output0, &QCheckBox::toggled, output0, [&result] { ++result.decodedOutputs; });
    QObject::connect(input0, &QCheckBox::toggled, input0, [&result] { ++result.decodedInputs; });
    QObject::connect(counter0, &QLineEdit::textChanged, counter0, [&result] { ++result.decodedCounters; });

    const quint16 port = console.listen();
    bench::ModuleProcess module;
    if (port == 0 || !module.start(bench::executableDirectory() + "/bench_module", port, phase.moduleMode))
        return result;
    // Connected, and the reply to the greeting's Read all outputs is in.
    if (!waitUntil([&] { return io->isEnabled() && output0->isChecked(); }, 5000)) {
        std::fprintf(stderr, "the module did not connect\n");
        console.stopListening();
        module.finish();
        return result;
    }
    std::uint64_t commandsSent = 1; // the greeting

    const QStringList boxes = {QStringLiteral("cb_output_polling"), QStringLiteral("cb_input_polling"),
                               QStringLiteral("cb_counter_polling")};
    QObject::connect(timer, &QTimer::timeout, timer, [&] {
        if (console.server()->activeConnections() > 0)
            for (const auto &name : boxes)
                commandsSent += console.control<QCheckBox>(name)->isChecked() ? 1 : 0;
    });
    for (const auto &name : boxes)
        console.control<QCheckBox>(name)->setChecked(true);
    console.control<QLineEdit>(QStringLiteral("ed_interval"))->setText(QString::number(phase.intervalMs));

    const std::uint64_t ticks0 = ticks;
    const std::int64_t cpu0 = bench::processCpuNs();
    const std::int64_t t0 = bench::nowNs();
    measuring = true;
    {
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const std::int64_t t1 = bench::nowNs();
    const std::int64_t cpu1 = bench::processCpuNs();
    measuring = false;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < tickTimes.size(); ++i)
        gaps.push_back(double(tickTimes[i] - tickTimes[i - 1]) / 1e6);
    result.gapMedian = bench::median(gaps);
    result.gapP99 = bench::percentile(gaps, 0.99);
    result.gapMax = bench::percentile(gaps, 1.0);
    for (double gap : gaps)
        result.lateTicks += gap >= 2.0 * phase.intervalMs ? 1 : 0;
    result.ticksDone = ticks - ticks0;

    // Stop polling, let the last replies come in, then let the module go.
    for (const auto &name : boxes)
        console.control<QCheckBox>(name)->setChecked(false);
    waitUntil([] { return false; }, 300);
    console.stopListening();
    const std::string counts = module.finish();

    result.seconds = double(t1 - t0) / 1e9;
    result.ticksDue = std::uint64_t(double(t1 - t0) / 1e6 / phase.intervalMs);
    result.cpuPercent = 100.0 * double(cpu1 - cpu0) / double(t1 - t0);
    result.sentOutputs = bench::ModuleProcess::value(counts, "outputs");
    result.sentInputs = bench::ModuleProcess::value(counts, "inputs");
    result.sentCounters = bench::ModuleProcess::value(counts, "counters");
    result.commandsReceived = bench::ModuleProcess::value(counts, "commands");
    result.commandsSent = commandsSent;
    result.errors = console.errors();
    if (result.errors > 0)
        std::printf("  console error boxes: %d, first: %s\n", result.errors, qPrintable(console.firstError()));
    result.ok = true;
    return result;
}

// The floor: a bare QTimer of the same kind as the console's (default type)
// with an empty slot, in the same process and event loop, for as long.
PhaseResult timerFloor(int intervalMs, int seconds)
{
    PhaseResult result;
    QTimer timer;
    std::vector<std::int64_t> tickTimes;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        if (tickTimes.size() < 1000000)
            tickTimes.push_back(bench::nowNs());
    });
    timer.start(intervalMs);
    const std::int64_t cpu0 = bench::processCpuNs();
    const std::int64_t t0 = bench::nowNs();
    {
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const std::int64_t t1 = bench::nowNs();
    const std::int64_t cpu1 = bench::processCpuNs();
    timer.stop();
    std::vector<double> gaps;
    for (std::size_t i = 1; i < tickTimes.size(); ++i)
        gaps.push_back(double(tickTimes[i] - tickTimes[i - 1]) / 1e6);
    result.seconds = double(t1 - t0) / 1e9;
    result.ticksDone = tickTimes.size();
    result.ticksDue = std::uint64_t(double(t1 - t0) / 1e6 / intervalMs);
    result.cpuPercent = 100.0 * double(cpu1 - cpu0) / double(t1 - t0);
    result.gapMedian = bench::median(gaps);
    result.gapP99 = bench::percentile(gaps, 0.99);
    result.gapMax = bench::percentile(gaps, 1.0);
    for (double gap : gaps)
        result.lateTicks += gap >= 2.0 * intervalMs ? 1 : 0;
    result.ok = true;
    return result;
}

double share(std::uint64_t part, std::uint64_t whole)
{
    return whole ? 100.0 * double(part) / double(whole) : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const int seconds = std::max(1, std::atoi(bench::textOption(argc, argv, "--seconds", "10")));
    const int fastMs = std::max(1, std::atoi(bench::textOption(argc, argv, "--fast-interval", "1")));
    const std::string chosen =
        bench::textOption(argc, argv, "--phases", "fast-single,fast-all,slow-single,slow-all,slow-steady");

    std::printf("polling_rate: all three Polling boxes, module on 127.0.0.1 in a process of its own\n");
    std::printf("  %s, %d cores, Qt %s, platform %s, load %s\n", bench::cpuModel().c_str(), bench::onlineCores(),
                qVersion(), qPrintable(QGuiApplication::platformName()), bench::loadAverage().c_str());

    const Phase phases[] = {
        {"fast-single", fastMs, "single", "each reply changes channel 0"},
        {"fast-all", fastMs, "changing", "each reply changes all 12 channels"},
        {"slow-single", 250, "single", "each reply changes channel 0"},
        {"slow-all", 250, "changing", "each reply changes all 12 channels"},
        {"slow-steady", 250, "steady", "replies never change"},
    };
    bool ok = true;
    double floorShare = 0;
    if (chosen.find("fast") != std::string::npos) {
        const PhaseResult f = timerFloor(fastMs, seconds);
        floorShare = share(f.ticksDone, f.ticksDue);
        std::printf("\n  floor: a bare QTimer(%d ms) with an empty slot, %d s:\n", fastMs, seconds);
        std::printf("    ticks done %llu of %llu due = %.1f%%\n", (unsigned long long)f.ticksDone,
                    (unsigned long long)f.ticksDue, floorShare);
        std::printf("    time between ticks: median %.3f ms, p99 %.3f ms, max %.3f ms; %llu gaps of two intervals or more\n",
                    f.gapMedian, f.gapP99, f.gapMax, (unsigned long long)f.lateTicks);
        std::printf("    CPU %.2f%% of one core\n", f.cpuPercent);
    }
    for (const auto &phase : phases) {
        if (chosen.find(phase.name) == std::string::npos)
            continue;
        std::printf("\n  %s: interval %d ms, %s, %d s:\n", phase.name, phase.intervalMs, phase.describe, seconds);
        const PhaseResult r = runPhase(phase, seconds);
        if (!r.ok) {
            std::printf("  could not run\n");
            ok = false;
            continue;
        }
        const double done = share(r.ticksDone, r.ticksDue);
        if (phase.intervalMs == fastMs && floorShare > 0)
            std::printf("    ticks done %llu of %llu due = %.1f%% (goal >= 95%%); %.2fx the bare QTimer's %.1f%%\n",
                        (unsigned long long)r.ticksDone, (unsigned long long)r.ticksDue, done, done / floorShare,
                        floorShare);
        else
            std::printf("    ticks done %llu of %llu due = %.1f%%\n", (unsigned long long)r.ticksDone,
                        (unsigned long long)r.ticksDue, done);
        std::printf("    time between ticks: median %.3f ms, p99 %.3f ms, max %.3f ms; %llu gaps of two intervals or more\n",
                    r.gapMedian, r.gapP99, r.gapMax, (unsigned long long)r.lateTicks);
        std::printf("    commands: console sent %llu, module cut %llu\n", (unsigned long long)r.commandsSent,
                    (unsigned long long)r.commandsReceived);
        if (std::strcmp(phase.moduleMode, "steady") != 0) {
            const bool all = r.decodedOutputs == r.sentOutputs && r.decodedInputs == r.sentInputs
                             && r.decodedCounters == r.sentCounters;
            std::printf("    replies decoded/sent: output %llu/%llu, input %llu/%llu, counter %llu/%llu: %s\n",
                        (unsigned long long)r.decodedOutputs, (unsigned long long)r.sentOutputs,
                        (unsigned long long)r.decodedInputs, (unsigned long long)r.sentInputs,
                        (unsigned long long)r.decodedCounters, (unsigned long long)r.sentCounters,
                        all ? "none lost" : "LOST OR MISREAD");
            ok = ok && all;
        } else {
            std::printf("    replies sent: output %llu, input %llu, counter %llu (unchanged values, not counted on the window)\n",
                        (unsigned long long)r.sentOutputs, (unsigned long long)r.sentInputs,
                        (unsigned long long)r.sentCounters);
        }
        std::printf("    console CPU %.2f%% of one core over %.1f s%s\n", r.cpuPercent, r.seconds,
                    phase.intervalMs >= 250 ? " (goal < 1%)" : "");
    }
    std::printf("\n  load %s\n", bench::loadAverage().c_str());
    return ok ? 0 : 1;
}
