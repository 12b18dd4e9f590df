// The gateway against the console's window: starts each program in turn as a
// fresh process (the console offscreen unless QT_QPA_PLATFORM says otherwise,
// started from the defaults and pressing Listen), times from just before the
// process is started to its port listening (seen in /proc/net/tcp, so nothing
// connects early), then connects the module, lets both poll all three groups
// for a while, and reads the peak resident memory (VmHWM) before ending it.
// The goal: the gateway in at most a third of the window's memory. The
// floor, gateway_floor, is a bare Qt Core program doing the same polling.
#include "Bench.h"
#include "BlockingModule.h"
#include "Processes.h"

#include <QCoreApplication>
#include <QProcess>
#include <thread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr const char *kUsage = "usage: gateway_memory [--runs N] [--seconds S] [--interval MS]\n"
                               "  --runs N       starts of each program, taken in turn (5)\n"
                               "  --seconds S    polling with the module connected, per start (3)\n"
                               "  --interval MS  the polling interval (250)\n";
constexpr double kGoal = 1.0 / 3.0; // the gateway's memory against the window's
constexpr std::chrono::milliseconds kListenTimeout{30000};

struct Program
{
    const char *name;
    QString path;
    QStringList arguments;
    std::vector<double> listenMs, vmhwmKiB, commands;
};

void runOnce(Program &program, long long seconds)
{
    const quint16 port = bench::freePort();
    QProcess process;
    const std::int64_t t0 = bench::nowNs();
    if (!bench::startListening(process, program.path,
                               QStringList(program.arguments) << QStringLiteral("--port") << QString::number(port), port,
                               kListenTimeout))
        std::exit(1);
    program.listenMs.push_back(double(bench::nowNs() - t0) / 1e6);

    bench::BlockingModule module;
    module.start(port);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    program.vmhwmKiB.push_back(bench::vmhwmKiB(process.processId()));
    bench::endProcess(process);
    module.join();
    program.commands.push_back(double(module.counts().commands));
}

} // namespace

int main(int argc, char **argv)
{
    long long runs = 5;
    long long seconds = 3;
    long long interval = 250;
    bench::readOptions(argc, argv, kUsage, {{"--runs", &runs}, {"--seconds", &seconds}, {"--interval", &interval}});
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication application(argc, argv);
    std::printf("gateway_memory: process start -> listening, and peak resident memory (VmHWM) after %llds of polling "
                "all three groups every %lld ms with the module connected\n  %s, platform %s\n",
                seconds, interval, bench::machine().c_str(), std::getenv("QT_QPA_PLATFORM"));

    const QStringList polling{QStringLiteral("--poll"), QStringLiteral("outputs,inputs,counters"),
                              QStringLiteral("--interval"), QString::number(interval)};
    Program programs[] = {
        {"gateway", QStringLiteral(GATEWAY_PROGRAM), polling, {}, {}, {}},
        {"console window", QStringLiteral(CONSOLE_PROGRAM),
         QStringList{QStringLiteral("--no-settings"), QStringLiteral("--listen")} + polling, {}, {}, {}},
        {"Qt Core floor", QCoreApplication::applicationDirPath() + QStringLiteral("/gateway_floor"),
         QStringList{QStringLiteral("--interval"), QString::number(interval)}, {}, {}, {}},
    };
    constexpr std::size_t kPrograms = std::size(programs);
    // A first start of each, not counted: it fills the disk cache.
    for (Program &program : programs) {
        Program warm = program;
        runOnce(warm, 1);
    }
    for (long long r = 0; r < runs; ++r) {
        // Each run in the other order, so that neither always follows the other.
        for (std::size_t k = 0; k < kPrograms; ++k)
            runOnce(programs[(k + std::size_t(r)) % kPrograms], seconds);
    }

    std::printf("\n  %lld starts each, medians [min..max]\n", runs);
    for (const Program &p : programs) {
        const auto [lo, hi] = std::minmax_element(p.listenMs.begin(), p.listenMs.end());
        const auto [memLo, memHi] = std::minmax_element(p.vmhwmKiB.begin(), p.vmhwmKiB.end());
        std::printf("  %-15s listening %7.1f ms [%5.1f..%5.1f]   VmHWM %6.0f KiB [%.0f..%.0f]   commands answered %.0f\n",
                    p.name, bench::median(p.listenMs), *lo, *hi, bench::median(p.vmhwmKiB), *memLo, *memHi,
                    bench::median(p.commands));
    }
    const double start = bench::median(programs[0].listenMs) / bench::median(programs[1].listenMs);
    const double memory = bench::median(programs[0].vmhwmKiB) / bench::median(programs[1].vmhwmKiB);
    const double floorMemory = bench::median(programs[2].vmhwmKiB) / bench::median(programs[1].vmhwmKiB);
    std::printf("\n  gateway against the window: listening after %.2fx the time, memory %.2fx (goal <= %.2fx: %s); "
                "the floor's memory %.2fx the window's; load %s\n",
                start, memory, kGoal, memory <= kGoal ? "met" : "missed", floorMemory, bench::loadAverage().c_str());
    return 0;
}
