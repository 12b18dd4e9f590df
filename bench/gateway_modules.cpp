// Many modules served by one gateway process: N simulated modules (1, 10,
// 100, 1 000 by default), each on a port of its own, named in one settings
// file of [module.NAME] sections and an [mqtt] section naming a broker of
// the benchmark's own, so that the gateway keeps N listening sockets, N
// module links and N broker links, each with its last will. The modules are
// a ModuleCrowd: one thread of the benchmark serves them all. The gateway
// polls each module's inputs every 250 ms; each module's input 0 flips once
// a second, the modules' changes spread evenly over the second. A
// subscriber to every module's P/input/0 counts the messages: after the
// window, every change must have arrived (expected against got, per module).
// Over the window, the program's CPU time (utime + stime from
// /proc/PID/stat) as a share of one core; at its end, its peak resident
// memory (VmHWM).
//
// The floor, plant_floor, is a bare Qt Core program holding the same
// sockets and carrying the same traffic for the same modules and broker,
// measured the same way in the same run, just before the gateway. Qt's
// event dispatcher polls every descriptor it watches on each wake-up, so
// the floor grows with N too. The goals, for 1 000 modules: the gateway's
// CPU within 1.5x the floor's, under 64 MiB, no change lost.
//
// --history measures the gateway of --most modules recording its history
// (--history FILE) against the same gateway without one, in turn, every
// module's twelve inputs changing once a second (the modules' changes spread
// over the second as above): CPU and peak memory as ratios (goals 1.2x
// each), and the file's size after the run as bytes per module-day at that
// rate (1 036 800 changes a module-day), its fixed part (the schema, the
// first pages) included.
//
// --silent-resolver and --stalled-watch measure, for --most modules only and
// without the floor, that nothing outside stalls the polling at that scale.
// With --silent-resolver the benchmark runs in a network namespace of its own
// whose resolver (127.0.0.1:53, five seconds twice) reads every question and
// answers none, and the broker is named by a host name; with --stalled-watch
// the gateway prints --watch lines into a pipe that nobody reads. The modules
// count their polls: the share of the polls due that each kept, and the
// longest wait of any module for its next poll. Then SIGTERM, and the time
// until the gateway has ended.
#include "Bench.h"
#include "ModuleCrowd.h"
#include "MqttBench.h"
#include "Processes.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char *kUsage = "usage: gateway_modules [--seconds S] [--least N] [--most N] [--interval MS] [--rounds R]\n"
                               "  --seconds S    the measuring window for each number of modules (10)\n"
                               "  --least N      N, 10 N, 100 N, ... modules (1)\n"
                               "  --most N       ... up to N (1000)\n"
                               "  --interval MS  each module's polling interval (250)\n"
                               "  --rounds R     floor and gateway, in turn, R times for each number (1)\n"
                               "  --silent-resolver  only the gateway of --most modules, its broker named by a host name\n"
                               "                 that the resolver never answers\n"
                               "  --stalled-watch    only the gateway of --most modules, --watch into a pipe nobody reads\n"
                               "  --calm         the same count of polls and SIGTERM with nothing stalled, to compare\n"
                               "  --read-watch   the same with --watch into /dev/null, to compare\n"
                               "  --history      only --most modules, every input changing each second: the gateway with\n"
                               "                 --history against the same without\n";
constexpr double kGoalHistoryRatio = 1.2;
constexpr std::chrono::milliseconds kGoalStop{1000};
constexpr double kGoalPollsKept = 0.95;
constexpr std::chrono::seconds kStartQuiet{3};
constexpr double kGoalRatio = 1.5;
constexpr double kGoalMiB = 64;
constexpr long long kGoalModules = 1000; // the number the goals are for
constexpr std::chrono::milliseconds kTimeout{60000};
constexpr std::chrono::seconds kChangeEvery{1};
// After the window, each change's message has this long to arrive: several
// polling intervals.
constexpr std::chrono::milliseconds kSettle{5000};

// m0001, m0002, ...
std::string moduleName(long long k)
{
    return ("m" + QByteArray::number(k + 1).rightJustified(4, '0')).toStdString();
}

struct Result
{
    double cpuPercent = 0;
    double brokerCpuPercent = 0;
    double vmhwmKiB = 0;
    std::uint64_t expected = 0, got = 0, lost = 0, extra = 0;
    std::size_t linksLost = 0;
};

// The limit of open files the benchmark was started with: the gateway is
// started with it too, and raises it itself as it would under a shell.
rlimit g_startingFiles{};

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

enum class Program { Floor, Gateway };

// history: the gateway's --history file; empty: none.
bool run(Program program, const bench::MosquittoBroker &broker, long long n, long long seconds, long long interval,
         int round, Result &result, bench::ReplyMode mode = bench::ReplyMode::OnRequest, const QString &history = {})
{
    QTemporaryDir folder;
    // A prefix per run: the broker keeps the retained messages of the last.
    const std::string prefix = std::string(program == Program::Floor ? "floor" : history.isEmpty() ? "gateway" : "history")
                               + "/n" + std::to_string(n) + "/r" + std::to_string(round);
    const QList<quint16> ports = bench::freePorts(int(n));

    QString path;
    QStringList arguments;
    if (program == Program::Gateway) {
        QByteArray settings = "[mqtt]\nbroker=" + broker.address().toUtf8() + "\n";
        for (long long k = 0; k < n; ++k) {
            settings += "\n[module." + QByteArray::fromStdString(moduleName(k)) + "]\nport="
                        + QByteArray::number(ports[k]) + "\ninterval=" + QByteArray::number(interval)
                        + "\npoll=inputs\nmqtt-prefix=" + QByteArray::fromStdString(prefix + "/" + moduleName(k))
                        + "\n";
        }
        const QString config = folder.filePath(QStringLiteral("gateway.conf"));
        if (!writeFile(config, settings))
            return false;
        path = QStringLiteral(GATEWAY_PROGRAM);
        arguments = QStringList{QStringLiteral("--config"), config};
        if (!history.isEmpty())
            arguments << QStringLiteral("--history") << history;
    } else {
        QByteArray list;
        for (long long k = 0; k < n; ++k)
            list += QByteArray::fromStdString(moduleName(k)) + " " + QByteArray::number(ports[k]) + "\n";
        const QString modules = folder.filePath(QStringLiteral("modules"));
        if (!writeFile(modules, list))
            return false;
        path = QStringLiteral(FLOOR_PROGRAM);
        arguments = QStringList{QStringLiteral("--modules"), modules, QStringLiteral("--broker"),
                                QString::number(broker.port()), QStringLiteral("--interval"),
                                QString::number(interval), QStringLiteral("--prefix"), QString::fromStdString(prefix)};
    }

    bench::MqttSubscriber subscriber(broker.port(), prefix + "/+/input/0");
    if (!subscriber.ready(kTimeout)) {
        std::fprintf(stderr, "the subscriber did not connect to the broker\n");
        return false;
    }
    QProcess process;
    process.setChildProcessModifier([] { ::setrlimit(RLIMIT_NOFILE, &g_startingFiles); });
    const QString errors = folder.filePath(QStringLiteral("program.err"));
    if (!bench::startListening(process, path, arguments, ports, kTimeout, errors))
        return false;

    bench::ModuleCrowd modules(mode);
    if (!modules.start(std::vector<std::uint16_t>(ports.begin(), ports.end()))) {
        bench::endProcess(process);
        return false;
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
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    bool ok = waitForEveryTopic(std::vector<std::uint64_t>(std::size_t(n), 1), kTimeout);
    if (!ok)
        std::fprintf(stderr, "not every module's input 0 was published\n");
    const auto firsts = subscriber.counts();

    std::vector<std::uint64_t> changes(std::size_t(n), 0);
    if (ok) {
        const std::int64_t cpu0 = bench::processCpuNs(process.processId());
        const std::int64_t brokerCpu0 = bench::processCpuNs(broker.pid());
        const auto t0 = std::chrono::steady_clock::now();
        for (long long s = 0; s < seconds; ++s) {
            for (long long k = 0; k < n; ++k) {
                std::this_thread::sleep_until(t0 + s * kChangeEvery + k * kChangeEvery / n);
                modules.requestChange(std::size_t(k));
                ++changes[std::size_t(k)];
            }
        }
        std::this_thread::sleep_until(t0 + seconds * kChangeEvery);
        const std::int64_t cpu1 = bench::processCpuNs(process.processId());
        const std::int64_t brokerCpu1 = bench::processCpuNs(broker.pid());
        const auto window = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        result.cpuPercent = cpu0 < 0 || cpu1 < 0 ? 0 : 100.0 * double(cpu1 - cpu0) / window;
        result.brokerCpuPercent = brokerCpu0 < 0 || brokerCpu1 < 0 ? 0 : 100.0 * double(brokerCpu1 - brokerCpu0) / window;

        std::vector<std::uint64_t> least(changes.size());
        for (std::size_t k = 0; k < least.size(); ++k)
            least[k] = firsts.at(topics[k]) + changes[k];
        waitForEveryTopic(least, kSettle); // what has not come by then is lost
        result.vmhwmKiB = bench::vmhwmKiB(process.processId());
        const auto counts = subscriber.counts();
        for (std::size_t k = 0; k < topics.size(); ++k) {
            const std::uint64_t got = counts.at(topics[k]) - firsts.at(topics[k]);
            result.expected += changes[k];
            result.got += got;
            result.lost += changes[k] > got ? changes[k] - got : 0;
            result.extra += got > changes[k] ? got - changes[k] : 0;
        }
    }
    result.linksLost = modules.linksLost();
    bench::endProcess(process);
    modules.stop();
    return ok;
}

// The file and what SQLite keeps beside it.
qint64 historyBytes(const QString &file)
{
    qint64 bytes = 0;
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        bytes += QFileInfo(file + suffix).size();
    return bytes;
}

void print(const char *name, long long n, const Result &result);

// The gateway with its history against the same without, in turn.
int runHistory(const bench::MosquittoBroker &broker, long long n, long long seconds, long long interval,
               long long rounds)
{
    std::vector<double> cpuRatios, memoryRatios, bytesPerModuleDay;
    for (int round = 0; round < rounds; ++round) {
        Result without, with;
        if (!run(Program::Gateway, broker, n, seconds, interval, round, without, bench::ReplyMode::OnRequestAll))
            return 1;
        print("off", n, without);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("history.sqlite"));
        if (!run(Program::Gateway, broker, n, seconds, interval, round, with, bench::ReplyMode::OnRequestAll, file))
            return 1;
        print("history", n, with);
        const qint64 bytes = historyBytes(file);
        const double moduleDays = double(n) * double(seconds) / 86400.0;
        // Each change of input 0 is one of twelve: every input flips with it.
        const double changes = double(with.expected) * 12;
        cpuRatios.push_back(without.cpuPercent > 0 ? with.cpuPercent / without.cpuPercent : 0);
        memoryRatios.push_back(without.vmhwmKiB > 0 ? with.vmhwmKiB / without.vmhwmKiB : 0);
        bytesPerModuleDay.push_back(double(bytes) / moduleDays);
        std::printf("  %4lld modules  history against none: CPU %.2fx, VmHWM %.2fx; the file %lld bytes for %.0f "
                    "changes (%.1f bytes a change): %.1f MiB a module-day\n",
                    n, cpuRatios.back(), memoryRatios.back(), (long long)bytes, changes,
                    changes > 0 ? double(bytes) / changes : 0.0, bytesPerModuleDay.back() / (1 << 20));
        std::fflush(stdout);
    }
    const double cpu = bench::median(cpuRatios);
    const double memory = bench::median(memoryRatios);
    std::printf("\n  %lld modules, every input changing each second: with history CPU %.2fx (goal <= %.1fx: %s), "
                "VmHWM %.2fx (goal <= %.1fx: %s) the gateway without (medians of %lld); the history %.1f MiB a "
                "module-day at this rate; load %s\n",
                n, cpu, kGoalHistoryRatio, cpu <= kGoalHistoryRatio ? "met" : "missed", memory, kGoalHistoryRatio,
                memory <= kGoalHistoryRatio ? "met" : "missed", rounds, bench::median(bytesPerModuleDay) / (1 << 20),
                bench::loadAverage().c_str());
    return 0;
}

enum class Stall { None, SilentResolver, StalledWatch, Calm, ReadWatch };

// A network namespace of the benchmark's own, entered by the whole process
// before it starts a thread, so that the broker, the modules and the gateway
// all live in it; programs started through execIn() read its resolv.conf,
// which names a resolver on 127.0.0.1:53 that reads and never answers.
class SilentResolver
{
public:
    SilentResolver() : m_name("mirad-bench-" + std::to_string(::getpid())) {}
    ~SilentResolver()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            ::close(m_socket);
        if (m_made)
            shell("ip netns delete " + m_name);
        shell("rm -rf /etc/netns/" + m_name);
    }

    // Returns why it cannot, or nothing.
    std::string enter()
    {
        if (!shell("ip netns add " + m_name))
            return "'ip netns add' failed (needs root and iproute2)";
        m_made = true;
        if (!shell("ip -n " + m_name + " link set lo up"))
            return "cannot bring up the namespace's loopback";
        if (!shell("mkdir -p /etc/netns/" + m_name + " && printf 'nameserver 127.0.0.1\\noptions timeout:5 attempts:2\\n' > /etc/netns/"
                   + m_name + "/resolv.conf"))
            return "cannot write the namespace's resolv.conf";
        const int target = ::open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close(target);
        if (!entered)
            return "cannot enter the namespace (setns)";
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(53);
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0)
            return "cannot bind the silent resolver on 127.0.0.1:53";
        m_thread = std::thread([this] {
            char question[4096];
            pollfd wait{m_socket, POLLIN, 0};
            while (!m_stopping) {
                if (::poll(&wait, 1, 100) > 0 && ::recv(m_socket, question, sizeof question, 0) > 0)
                    ++m_questions;
            }
        });
        return {};
    }

    QStringList execIn() const
    {
        return {QStringLiteral("netns"), QStringLiteral("exec"), QString::fromStdString(m_name)};
    }
    std::uint64_t questions() const { return m_questions.load(); }

private:
    static bool shell(const std::string &command)
    {
        return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
    }

    std::string m_name;
    bool m_made = false;
    int m_socket = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_questions{0};
    std::thread m_thread;
};

// The gateway of n modules under a stall: polls kept, the longest gap, the
// time a SIGTERM takes.
bool runStalled(Stall stall, const bench::MosquittoBroker *broker, const SilentResolver *resolver, long long n,
                long long seconds, long long interval)
{
    QTemporaryDir folder;
    const QList<quint16> ports = bench::freePorts(int(n));
    const QByteArray brokerName = stall == Stall::SilentResolver ? "broker.example.test" : broker->address().toUtf8();
    QByteArray settings = "[mqtt]\nbroker=" + brokerName + "\n";
    for (long long k = 0; k < n; ++k) {
        settings += "\n[module." + QByteArray::fromStdString(moduleName(k)) + "]\nport=" + QByteArray::number(ports[k])
                    + "\ninterval=" + QByteArray::number(interval) + "\npoll=inputs\nmqtt-prefix=stalled/"
                    + QByteArray::fromStdString(moduleName(k)) + "\n";
    }
    const QString config = folder.filePath(QStringLiteral("gateway.conf"));
    if (!writeFile(config, settings))
        return false;
    QString path = QStringLiteral(GATEWAY_PROGRAM);
    QStringList arguments{QStringLiteral("--config"), config};
    if (stall == Stall::StalledWatch || stall == Stall::ReadWatch)
        arguments << QStringLiteral("--watch");
    if (resolver) {
        arguments = resolver->execIn() + QStringList{path} + arguments;
        path = QStringLiteral("ip"); // ip netns exec execs the gateway: the same process
    }

    std::unique_ptr<bench::MqttSubscriber> subscriber;
    if (broker) {
        subscriber = std::make_unique<bench::MqttSubscriber>(broker->port(), "stalled/+/status");
        if (!subscriber->ready(kTimeout)) {
            std::fprintf(stderr, "the subscriber did not connect to the broker\n");
            return false;
        }
    }
    // The watch's reader: a pipe whose end the benchmark holds and never reads.
    int reader[2] = {-1, -1};
    if (stall == Stall::StalledWatch && ::pipe2(reader, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "pipe: %s\n", std::strerror(errno));
        return false;
    }
    QProcess process;
    const int watchEnd = reader[1];
    process.setChildProcessModifier([watchEnd] {
        ::setrlimit(RLIMIT_NOFILE, &g_startingFiles);
        if (watchEnd >= 0)
            ::dup2(watchEnd, STDOUT_FILENO);
    });
    const QString errors = folder.filePath(QStringLiteral("program.err"));
    const bool started = bench::startListening(process, path, arguments, ports, kTimeout, errors);
    if (watchEnd >= 0)
        ::close(watchEnd);
    if (!started)
        return false;
    bench::ModuleCrowd modules(bench::ReplyMode::OnRequest);
    if (!modules.start(std::vector<std::uint16_t>(ports.begin(), ports.end()))) {
        bench::endProcess(process);
        return false;
    }
    // The window opens once the gateway has started: every module polled
    // and, with a broker, every module's link to it up (its status
    // published), then a quiet time for the first states' publishing and
    // --watch lines. Until then the loop is busy with the start, stall or not.
    const auto startedAt = std::chrono::steady_clock::now();
    const auto everyOneIsUp = [&] {
        return modules.commandsAnswered() >= std::uint64_t(n)
               && (!subscriber || subscriber->counts().size() >= std::size_t(n));
    };
    while (!everyOneIsUp()) {
        if (std::chrono::steady_clock::now() - startedAt > kTimeout) {
            std::fprintf(stderr, "the gateway did not start every module and broker link\n");
            bench::endProcess(process);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(kStartQuiet);

    const std::int64_t cpu0 = bench::processCpuNs(process.processId());
    const auto t0 = std::chrono::steady_clock::now();
    modules.beginCounting();
    // Each module's input 0 flips once a second, so that --watch has lines to print.
    for (long long s = 0; s < seconds; ++s) {
        for (long long k = 0; k < n; ++k) {
            std::this_thread::sleep_until(t0 + s * kChangeEvery + k * kChangeEvery / n);
            modules.requestChange(std::size_t(k));
        }
    }
    std::this_thread::sleep_until(t0 + seconds * kChangeEvery);
    modules.endCounting();
    const std::int64_t cpu1 = bench::processCpuNs(process.processId());
    const double window = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    const std::string load = bench::loadAverage();

    // SIGTERM with the stall still on: the pipe unread, the lookups unanswered.
    const auto term = std::chrono::steady_clock::now();
    process.terminate();
    const bool ended = process.waitForFinished(10000);
    const auto stopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - term).count();
    if (!ended) {
        process.kill();
        process.waitForFinished(10000);
    }
    modules.stop();
    if (reader[0] >= 0)
        ::close(reader[0]);

    const auto polls = modules.polls();
    const double due = window / 1e6 / double(interval);
    double leastShare = 1e9, totalShare = 0;
    std::chrono::steady_clock::duration largestGap{}, firstGapEnd = std::chrono::hours(1), lastGapEnd{};
    std::uint64_t answered = 0;
    for (const auto &module : polls) {
        const double share = double(module.answered) / due;
        leastShare = std::min(leastShare, share);
        totalShare += share;
        largestGap = std::max(largestGap, module.largestGap);
        firstGapEnd = std::min(firstGapEnd, module.largestGapEnd);
        lastGapEnd = std::max(lastGapEnd, module.largestGapEnd);
        answered += module.answered;
    }
    const double gapMs = std::chrono::duration<double, std::milli>(largestGap).count();
    const double kept = totalShare / double(polls.size());
    const bool keptMet = leastShare >= kGoalPollsKept;
    const bool stopMet = ended && stopMs <= double(kGoalStop.count());
    std::printf("  %lld modules, %s: polls %llu of %.0f due (%.1f%% kept, the least of any module %.1f%%; goal >= %.0f%%: %s), "
                "largest gap %.0f ms (interval %lld ms; each module's ended %.1f to %.1f s into the window), CPU %.2f%% of one core%s; SIGTERM ended it in %.0f ms%s (goal <= "
                "%lld ms: %s); load %s\n",
                n, stall == Stall::SilentResolver ? "silent resolver" : stall == Stall::StalledWatch ? "stalled --watch reader"
                  : stall == Stall::ReadWatch ? "--watch read at once" : "nothing stalled",
                (unsigned long long)answered, due * double(n), 100 * kept, 100 * leastShare, 100 * kGoalPollsKept,
                keptMet ? "met" : "missed", gapMs, interval, std::chrono::duration<double>(firstGapEnd).count(),
                std::chrono::duration<double>(lastGapEnd).count(),
                cpu0 < 0 || cpu1 < 0 ? 0.0 : 100.0 * double(cpu1 - cpu0) / window,
                resolver ? (", " + std::to_string(resolver->questions()) + " questions to the resolver").c_str() : "",
                stopMs, ended ? (process.exitStatus() == QProcess::NormalExit ? (", status " + std::to_string(process.exitCode())).c_str() : ", by a signal") : ", NOT ended: killed",
                (long long)kGoalStop.count(), stopMet ? "met" : "missed", load.c_str());
    std::fflush(stdout);
    return true;
}

void print(const char *name, long long n, const Result &result)
{
    std::printf("  %4lld modules  %-7s CPU %6.2f%% of one core (broker %5.2f%%)   VmHWM %7.0f KiB (%5.1f MiB)   "
                "changes expected %6llu, got %6llu, lost %llu, more %llu%s   (load %s)\n",
                n, name, result.cpuPercent, result.brokerCpuPercent, result.vmhwmKiB, result.vmhwmKiB / 1024,
                (unsigned long long)result.expected, (unsigned long long)result.got, (unsigned long long)result.lost,
                (unsigned long long)result.extra,
                result.linksLost ? (", " + std::to_string(result.linksLost) + " module links lost").c_str() : "",
                bench::loadAverage().c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    long long seconds = 10;
    long long least = 1;
    long long most = 1000;
    long long interval = 250;
    long long rounds = 1;
    // The stalls are flags; readOptions takes the numbers.
    Stall stall = Stall::None;
    bool history = false;
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--silent-resolver") == 0)
            stall = Stall::SilentResolver;
        else if (std::strcmp(argv[i], "--stalled-watch") == 0)
            stall = Stall::StalledWatch;
        else if (std::strcmp(argv[i], "--calm") == 0)
            stall = Stall::Calm;
        else if (std::strcmp(argv[i], "--read-watch") == 0)
            stall = Stall::ReadWatch;
        else if (std::strcmp(argv[i], "--history") == 0)
            history = true;
        else
            rest.push_back(argv[i]);
    }
    argc = int(rest.size());
    rest.push_back(nullptr);
    argv = rest.data();
    bench::readOptions(argc, argv, kUsage,
                       {{"--seconds", &seconds}, {"--least", &least}, {"--most", &most}, {"--interval", &interval}, {"--rounds", &rounds}});
    // A thousand modules are a thousand sockets here and several thousand in
    // the broker, which inherits the raised limit; the programs measured
    // start from the limit the benchmark was given.
    ::getrlimit(RLIMIT_NOFILE, &g_startingFiles);
    rlimit raised = g_startingFiles;
    raised.rlim_cur = raised.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &raised);
    // Before any thread: the whole process moves into the namespace.
    SilentResolver resolver;
    if (stall == Stall::SilentResolver) {
        if (const std::string whyNot = resolver.enter(); !whyNot.empty()) {
            std::fprintf(stderr, "gateway_modules: %s\n", whyNot.c_str());
            return 1;
        }
    }
    QCoreApplication application(argc, argv);
    if (history) {
        std::printf("gateway_modules --history: %lld modules in one gateway, each polled for its inputs every %lld ms, "
                    "every input of each module changing once a second, each with a broker link; %llds window; the "
                    "gateway without a history, then with one, %lld round(s)\n  %s\n",
                    most, interval, seconds, rounds, bench::machine().c_str());
        bench::MosquittoBroker broker;
        if (!broker.start())
            return 1;
        return runHistory(broker, most, seconds, interval, rounds);
    }
    if (stall != Stall::None) {
        std::printf("gateway_modules: %lld modules in one gateway, each polled for its inputs every %lld ms, each "
                    "module's input 0 changing once a second, %s; %llds window\n  %s\n",
                    most, interval,
                    stall == Stall::SilentResolver ? "the broker named by a host name whose lookup never answers "
                                                     "(timeout:5 attempts:2)"
                    : stall == Stall::StalledWatch ? "--watch into a pipe that nobody reads, a broker of the benchmark's own"
                    : stall == Stall::ReadWatch    ? "--watch into /dev/null, a broker of the benchmark's own"
                                                   : "nothing stalled, a broker of the benchmark's own",
                    seconds, bench::machine().c_str());
        if (stall == Stall::SilentResolver)
            return runStalled(stall, nullptr, &resolver, most, seconds, interval) ? 0 : 1;
        bench::MosquittoBroker broker;
        if (!broker.start())
            return 1;
        return runStalled(stall, &broker, nullptr, most, seconds, interval) ? 0 : 1;
    }
    std::printf("gateway_modules: one program serving N modules, each polled for its inputs every %lld ms, each "
                "module's input 0 changing once a second, each with a broker link; %llds window; the floor, then "
                "the gateway, %lld round(s); the programs start with a limit of %llu open files\n  %s\n",
                interval, seconds, rounds, (unsigned long long)g_startingFiles.rlim_cur, bench::machine().c_str());

    bench::MosquittoBroker broker;
    if (!broker.start())
        return 1;
    long long last = 0;
    std::vector<double> ratios, gatewayKiB;
    std::uint64_t lost = 0, expected = 0;
    for (long long n = least; n <= most; n *= 10) {
        last = n;
        ratios.clear();
        gatewayKiB.clear();
        lost = expected = 0;
        for (int round = 0; round < rounds; ++round) {
            Result floor, gateway;
            if (!run(Program::Floor, broker, n, seconds, interval, round, floor))
                return 1;
            print("floor", n, floor);
            if (!run(Program::Gateway, broker, n, seconds, interval, round, gateway))
                return 1;
            print("gateway", n, gateway);
            const double ratio = floor.cpuPercent > 0 ? gateway.cpuPercent / floor.cpuPercent : 0;
            std::printf("  %4lld modules  gateway against floor: CPU %.2fx\n", n, ratio);
            ratios.push_back(ratio);
            gatewayKiB.push_back(gateway.vmhwmKiB);
            lost += gateway.lost;
            expected += gateway.expected;
        }
    }
    const double ratio = bench::median(ratios);
    const double mib = *std::max_element(gatewayKiB.begin(), gatewayKiB.end()) / 1024;
    std::printf("\n  %lld modules: CPU %.2fx the floor (median of %lld; goal <= %.1fx: %s), VmHWM %.1f MiB (goal < %.0f "
                "MiB: %s), changes lost %llu of %llu (goal none: %s)%s; load %s\n",
                last, ratio, rounds, kGoalRatio, ratio <= kGoalRatio ? "met" : "missed", mib, kGoalMiB,
                mib < kGoalMiB ? "met" : "missed", (unsigned long long)lost, (unsigned long long)expected,
                lost == 0 ? "met" : "missed", last == kGoalModules ? "" : " (the goals are for 1000 modules)",
                bench::loadAverage().c_str());
    return 0;
}
