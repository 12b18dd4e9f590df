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
#include "Measure.h"
#include "PollingRun.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

    const bench::PollingPhase phases[] = {
        {"fast-single", fastMs, "single", "each reply changes channel 0"},
        {"fast-all", fastMs, "changing", "each reply changes all 12 channels"},
        {"slow-single", 250, "single", "each reply changes channel 0"},
        {"slow-all", 250, "changing", "each reply changes all 12 channels"},
        {"slow-steady", 250, "steady", "replies never change"},
    };
    bool ok = true;
    double floorShare = 0;
    if (chosen.find("fast") != std::string::npos) {
        const bench::PollingResult f = bench::runTimerFloor(fastMs, seconds);
        floorShare = bench::share(f.ticksDone, f.ticksDue);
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
        const bench::PollingResult r = bench::runPollingPhase(phase, seconds);
        if (!r.ok) {
            std::printf("  could not run\n");
            ok = false;
            continue;
        }
        const double done = bench::share(r.ticksDone, r.ticksDue);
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
