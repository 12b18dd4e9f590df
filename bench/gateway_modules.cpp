// Many modules served by one gateway process: N simulated modules (1, 10,
// 100 by default), each on a thread of the benchmark and on a port of its
// own, named in one settings file of [module.NAME] sections and an [mqtt]
// section naming a broker of the benchmark's own. The gateway polls each
// module's inputs every 250 ms; each module's input 0 flips once a second,
// the modules' changes spread evenly over the second. A subscriber to every
// module's P/input/0 counts the messages: after the window, every change
// must have arrived (expected against got, per module). Over the window, the
// gateway's CPU time (utime + stime from /proc/PID/stat) as a share of one
// core; at its end, its peak resident memory (VmHWM). The goals, for 100
// modules: under 5 % of one core, under 40 MiB, no change lost.
#include "Bench.h"
#include "BlockingModule.h"
#include "MqttBench.h"
#include "Processes.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char *kUsage = "usage: gateway_modules [--seconds S] [--most N] [--interval MS]\n"
                               "  --seconds S    the measuring window for each number of modules (10)\n"
                               "  --most N       1, 10, 100, ... modules up to N (100)\n"
                               "  --interval MS  each module's polling interval (250)\n";
constexpr double kGoalCpuPercent = 5;
constexpr double kGoalMiB = 40;
constexpr long long kGoalModules = 100; // the number the goals are for
constexpr std::chrono::milliseconds kTimeout{30000};
constexpr std::chrono::seconds kChangeEvery{1};
// After the window, each change's message has this long to arrive: several
// polling intervals.
constexpr std::chrono::milliseconds kSettle{5000};

// m001, m002, ...
std::string moduleName(long long k)
{
    return ("m" + QByteArray::number(k + 1).rightJustified(3, '0')).toStdString();
}

struct Result
{
    long long modules = 0;
    double cpuPercent = 0;
    double vmhwmKiB = 0;
    std::uint64_t expected = 0, got = 0, lost = 0, extra = 0;
};

bool runModules(const bench::MosquittoBroker &broker, long long n, long long seconds, long long interval,
                Result &result)
{
    QTemporaryDir folder;
    // A prefix per run: the broker keeps the retained messages of the last.
    const std::string prefix = "bench/n" + std::to_string(n);
    const QList<quint16> ports = bench::freePorts(int(n));
    QByteArray settings = "[mqtt]\nbroker=" + broker.address().toUtf8() + "\n";
    for (long long k = 0; k < n; ++k) {
        settings += "\n[module." + QByteArray::fromStdString(moduleName(k)) + "]\nport=" + QByteArray::number(ports[k])
                    + "\ninterval=" + QByteArray::number(interval) + "\npoll=inputs\nmqtt-prefix="
                    + QByteArray::fromStdString(prefix + "/" + moduleName(k)) + "\n";
    }
    const QString config = folder.filePath(QStringLiteral("gateway.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(config));
        return false;
    }
    file.close();

    bench::MqttSubscriber subscriber(broker.port(), prefix + "/+/input/0");
    if (!subscriber.ready(kTimeout)) {
        std::fprintf(stderr, "the subscriber did not connect to the broker\n");
        return false;
    }
    QProcess gateway;
    const QString errors = folder.filePath(QStringLiteral("gateway.err"));
    if (!bench::startListening(gateway, QStringLiteral(GATEWAY_PROGRAM), {QStringLiteral("--config"), config},
                               ports, kTimeout, errors)) {
        QFile said(errors);
        if (said.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "the gateway said: %s\n", said.readAll().constData());
        return false;
    }

    std::vector<std::unique_ptr<bench::BlockingModule>> modules;
    for (long long k = 0; k < n; ++k) {
        modules.push_back(std::make_unique<bench::BlockingModule>(bench::ReplyMode::OnRequest));
        modules.back()->start(ports[k]);
    }
    std::vector<std::string> topics;
    for (long long k = 0; k < n; ++k)
        topics.push_back(prefix + "/" + moduleName(k) + "/input/0");

    // Each module's first state of input 0, before anything is counted.
    const auto everyTopicHas = [&](const std::vector<std::uint64_t> &least) {
        const auto counts = subscriber.counts();
        for (std::size_t k = 0; k < topics.size(); ++k) {
            const auto found = counts.find(topics[k]);
            if (found == counts.end() || found->second < least[k])
                return false;
        }
        return true;
    };
    const auto waitForEveryTopic = [&](const std::vector<std::uint64_t> &least, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!everyTopicHas(least)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    bool ok = waitForEveryTopic(std::vector<std::uint64_t>(std::size_t(n), 1), kTimeout);
    if (!ok)
        std::fprintf(stderr, "not every module's input 0 was published\n");
    const auto firsts = subscriber.counts();

    std::vector<std::uint64_t> changes(std::size_t(n), 0);
    if (ok) {
        const std::int64_t cpu0 = bench::processCpuNs(gateway.processId());
        const auto t0 = std::chrono::steady_clock::now();
        for (long long s = 0; s < seconds; ++s) {
            for (long long k = 0; k < n; ++k) {
                std::this_thread::sleep_until(t0 + s * kChangeEvery + k * kChangeEvery / n);
                modules[std::size_t(k)]->requestChange();
                ++changes[std::size_t(k)];
            }
        }
        std::this_thread::sleep_until(t0 + seconds * kChangeEvery);
        const std::int64_t cpu1 = bench::processCpuNs(gateway.processId());
        const auto window = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        result.cpuPercent = cpu0 < 0 || cpu1 < 0 ? 0 : 100.0 * double(cpu1 - cpu0) / window;

        std::vector<std::uint64_t> least(changes.size());
        for (std::size_t k = 0; k < least.size(); ++k)
            least[k] = firsts.at(topics[k]) + changes[k];
        waitForEveryTopic(least, kSettle); // what has not come by then is lost
        result.vmhwmKiB = bench::vmhwmKiB(gateway.processId());
        const auto counts = subscriber.counts();
        for (std::size_t k = 0; k < topics.size(); ++k) {
            const std::uint64_t got = counts.at(topics[k]) - firsts.at(topics[k]);
            result.expected += changes[k];
            result.got += got;
            result.lost += changes[k] > got ? changes[k] - got : 0;
            result.extra += got > changes[k] ? got - changes[k] : 0;
        }
    }
    result.modules = n;
    bench::endProcess(gateway);
    for (auto &module : modules)
        module->join();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    long long seconds = 10;
    long long most = 100;
    long long interval = 250;
    bench::readOptions(argc, argv, kUsage, {{"--seconds", &seconds}, {"--most", &most}, {"--interval", &interval}});
    QCoreApplication application(argc, argv);
    std::printf("gateway_modules: one gateway process serving N modules, each polled for its inputs every %lld ms, "
                "each module's input 0 changing once a second; %llds window\n  %s\n",
                interval, seconds, bench::machine().c_str());

    bench::MosquittoBroker broker;
    if (!broker.start())
        return 1;
    std::vector<Result> results;
    for (long long n = 1; n <= most; n *= 10) {
        Result result;
        if (!runModules(broker, n, seconds, interval, result))
            return 1;
        results.push_back(result);
        std::printf("  %4lld modules   gateway CPU %5.2f%% of one core   VmHWM %7.0f KiB (%5.1f MiB)   changes "
                    "expected %6llu, got %6llu, lost %llu, more than expected %llu   (load %s)\n",
                    result.modules, result.cpuPercent, result.vmhwmKiB, result.vmhwmKiB / 1024,
                    (unsigned long long)result.expected, (unsigned long long)result.got,
                    (unsigned long long)result.lost, (unsigned long long)result.extra, bench::loadAverage().c_str());
    }
    const Result &last = results.back();
    const bool cpuMet = last.cpuPercent < kGoalCpuPercent;
    const bool memoryMet = last.vmhwmKiB / 1024 < kGoalMiB;
    const bool noneLost = last.lost == 0;
    std::printf("\n  %lld modules: CPU %.2f%% (goal < %.0f%%: %s), VmHWM %.1f MiB (goal < %.0f MiB: %s), changes lost "
                "%llu of %llu (goal none: %s)%s; load %s\n",
                last.modules, last.cpuPercent, kGoalCpuPercent, cpuMet ? "met" : "missed", last.vmhwmKiB / 1024,
                kGoalMiB, memoryMet ? "met" : "missed", (unsigned long long)last.lost,
                (unsigned long long)last.expected, noneLost ? "met" : "missed",
                last.modules == kGoalModules ? "" : " (the goals are for 100 modules)", bench::loadAverage().c_str());
    return 0;
}
