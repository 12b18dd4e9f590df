// The gateway polling at 1 ms with MQTT on against off: the gateway program
// polls all three groups of the module (on a thread of the benchmark,
// answering at once, every reply changing all twelve channels, so every
// reply is a dozen messages to publish) for a while, once publishing to a
// broker of the benchmark's own and once with no broker, the two arms taking
// turns round after round. A figure is the replies the module sent a second
// once polling had settled; the goal: with MQTT at least 0.95x the commands
// a second without. Beside it, the gateway's CPU time as a share of one core,
// and how many of input 0's changes a subscriber to P/input/0 saw.
#include "Bench.h"
#include "BlockingModule.h"
#include "MqttBench.h"
#include "Processes.h"

#include <QCoreApplication>

#include <atomic>
#include <memory>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr const char *kUsage = "usage: mqtt_polling_rate [--seconds S] [--rounds N] [--interval MS]\n"
                               "  --seconds S    measured per arm and round (10)\n"
                               "  --rounds N     rounds, each running both arms (3)\n"
                               "  --interval MS  the gateway's polling interval (1)\n";
constexpr double kGoal = 0.95; // commands a second with MQTT against without
constexpr std::chrono::milliseconds kTimeout{10000};
// Polling before the window opens: the link made and, with MQTT, the first
// state published.
constexpr std::chrono::milliseconds kSettle{1000};
const std::string kPrefix = "bench/polling";

struct Arm
{
    const char *name;
    bool mqtt;
    std::vector<double> commandsPerSecond, cpuPercent, inputChanges, inputMessages;
};

bool runArm(Arm &arm, const bench::MosquittoBroker &broker, long long interval, long long seconds)
{
    const std::string inputTopic = kPrefix + "/input/0";
    std::unique_ptr<bench::MqttSubscriber> subscriber;
    if (arm.mqtt) {
        subscriber = std::make_unique<bench::MqttSubscriber>(broker.port(), inputTopic);
        if (!subscriber->ready(kTimeout)) {
            std::fprintf(stderr, "the subscriber did not connect to the broker\n");
            return false;
        }
    }
    const quint16 port = bench::freePort();
    QStringList arguments{QStringLiteral("--port"), QString::number(port), QStringLiteral("--interval"),
                          QString::number(interval), QStringLiteral("--poll"),
                          QStringLiteral("outputs,inputs,counters")};
    if (arm.mqtt)
        arguments << QStringLiteral("--mqtt-broker") << broker.address() << QStringLiteral("--mqtt-prefix")
                  << QString::fromStdString(kPrefix);
    QProcess gateway;
    if (!bench::startListening(gateway, QStringLiteral(GATEWAY_PROGRAM), arguments, port))
        return false;

    // Counted as they leave, read from this thread while the module runs.
    std::atomic<std::uint64_t> replies{0}, inputReplies{0};
    bench::BlockingModule module(bench::ReplyMode::Changing);
    module.setBeforeSend([&](std::string_view reply) {
        replies.fetch_add(1, std::memory_order_relaxed);
        if (reply.rfind("input;", 0) == 0)
            inputReplies.fetch_add(1, std::memory_order_relaxed);
    });
    module.start(port);
    std::this_thread::sleep_for(kSettle);

    const std::uint64_t replies0 = replies.load();
    const std::uint64_t inputs0 = inputReplies.load();
    const std::uint64_t messages0 = subscriber ? subscriber->count(inputTopic) : 0;
    const std::int64_t cpu0 = bench::processCpuNs(gateway.processId());
    const std::int64_t t0 = bench::nowNs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::int64_t t1 = bench::nowNs();
    const std::int64_t cpu1 = bench::processCpuNs(gateway.processId());
    const std::uint64_t replies1 = replies.load();
    const std::uint64_t inputs1 = inputReplies.load();
    const std::uint64_t messages1 = subscriber ? subscriber->count(inputTopic) : 0;
    bench::endProcess(gateway);
    module.join();

    const double elapsed = double(t1 - t0) / 1e9;
    arm.commandsPerSecond.push_back(double(replies1 - replies0) / elapsed);
    arm.cpuPercent.push_back(cpu0 < 0 || cpu1 < 0 ? 0 : 100.0 * double(cpu1 - cpu0) / double(t1 - t0));
    arm.inputChanges.push_back(double(inputs1 - inputs0));
    arm.inputMessages.push_back(double(messages1 - messages0));
    std::printf("    %-12s %7.0f commands/s   gateway CPU %5.1f%% of one core", arm.name,
                arm.commandsPerSecond.back(), arm.cpuPercent.back());
    if (arm.mqtt)
        std::printf("   input 0: %.0f messages for %.0f changes", arm.inputMessages.back(), arm.inputChanges.back());
    std::printf("   (load %s)\n", bench::loadAverage().c_str());
    return true;
}

double sum(const std::vector<double> &values)
{
    double total = 0;
    for (const double value : values)
        total += value;
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    long long seconds = 10;
    long long rounds = 3;
    long long interval = 1;
    bench::readOptions(argc, argv, kUsage, {{"--seconds", &seconds}, {"--rounds", &rounds}, {"--interval", &interval}});
    QCoreApplication application(argc, argv);
    std::printf("mqtt_polling_rate: the gateway polling outputs, inputs and counters every %lld ms, every reply "
                "changing all 12 channels, publishing to a broker on 127.0.0.1 or with no broker; %llds per arm\n"
                "  %s\n",
                interval, seconds, bench::machine().c_str());

    bench::MosquittoBroker broker;
    if (!broker.start())
        return 1;
    Arm arms[] = {{"MQTT off", false, {}, {}, {}, {}}, {"MQTT on", true, {}, {}, {}, {}}};
    for (long long r = 0; r < rounds; ++r) {
        std::printf("\n  round %lld\n", r + 1);
        // Each round in the other order, so that neither always follows the other.
        for (int k = 0; k < 2; ++k) {
            if (!runArm(arms[(k + r) % 2], broker, interval, seconds))
                return 1;
        }
    }

    const Arm &off = arms[0];
    const Arm &on = arms[1];
    std::printf("\n  %lld rounds, medians [min..max]\n", rounds);
    for (const Arm &arm : arms) {
        std::printf("  %-12s %7.0f commands/s [%.0f..%.0f]   gateway CPU %5.1f%%\n", arm.name,
                    bench::median(arm.commandsPerSecond), bench::percentile(arm.commandsPerSecond, 0),
                    bench::percentile(arm.commandsPerSecond, 1), bench::median(arm.cpuPercent));
    }
    std::vector<double> ratios;
    for (long long r = 0; r < rounds; ++r)
        ratios.push_back(on.commandsPerSecond[std::size_t(r)] / off.commandsPerSecond[std::size_t(r)]);
    const double ratio = sum(on.commandsPerSecond) / sum(off.commandsPerSecond);
    std::printf("\n  MQTT on against off: %.3fx the commands a second over all rounds, rounds [%.3f..%.3f] "
                "(goal >= %.2fx: %s); input 0's messages seen %.0f of %.0f changes; load %s\n",
                ratio, bench::percentile(ratios, 0), bench::percentile(ratios, 1), kGoal,
                ratio >= kGoal ? "met" : "missed", sum(on.inputMessages), sum(on.inputChanges),
                bench::loadAverage().c_str());
    return 0;
}
