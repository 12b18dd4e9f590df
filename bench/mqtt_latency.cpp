// A change on the module to a subscriber of the broker, on loopback. A broker
// of the benchmark's own; the gateway program polling the inputs at 1 ms and
// publishing to it; the module on a thread of the benchmark, whose input 0
// flips when the benchmark asks; a libmosquitto subscriber to P/input/0 on a
// thread of its own. A sample runs from just before the module sends the
// reply that carries the flipped input to the moment the subscriber's
// message callback runs, both read from CLOCK_MONOTONIC in this process, so
// the polling interval does not count: what is measured is what the gateway
// adds on top of the broker. One change in flight at a time.
//
// Floor, in the same run and on the same broker: a bare libmosquitto client
// publishing at QoS 1, retained, as the gateway publishes, to another
// subscribed alike, timed from just before mosquitto_publish to the same
// callback. Before each of its changes the floor pauses for a random part of
// the polling interval, as the gateway's changes wait for the next poll: the
// broker and the subscriber idle between changes as long in both, and a
// processor that idles may halt, which makes its next wake-up dearer. The
// goal: the gateway within 1.2x the floor, median and 99th percentile.
//
// Beside it, what the hop from the module to the gateway costs by itself: a
// bare relay, a thread that reads each change from a loopback TCP socket with
// a blocking recv and publishes it as the floor does, timed from just before
// the module side's send, with the floor's pauses. The gateway against the relay is the cost of the
// gateway's own work: its event loop, decoding, the session and the bridge.
#include "Bench.h"
#include "BlockingModule.h"
#include "MqttBench.h"
#include "Processes.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char *kUsage = "usage: mqtt_latency [--samples N] [--warmup N] [--interval MS]\n"
                               "  --samples N    changes timed, for the gateway, the floor and the relay (1000)\n"
                               "  --warmup N     changes before those, not counted (100)\n"
                               "  --interval MS  the gateway's polling interval (1)\n";
constexpr double kGoal = 1.2; // the gateway's median and p99 against the floor's
constexpr std::chrono::milliseconds kTimeout{10000};
const std::string kPrefix = "bench/latency";
const std::string kFloorTopic = "bench/floor/input/0";
const std::string kRelayTopic = "bench/relay/input/0";

std::string onOff(bool on)
{
    return on ? "ON" : "OFF";
}

// A random part of the polling interval, the same series in every run.
class Pauses
{
public:
    explicit Pauses(long long intervalMs) : m_pause(0, intervalMs * 1000) {}
    void pause() { std::this_thread::sleep_for(std::chrono::microseconds(m_pause(m_random))); }

private:
    std::mt19937 m_random{1};
    std::uniform_int_distribution<long long> m_pause;
};

struct Figures
{
    double medianUs = 0, p90Us = 0, p99Us = 0, maxUs = 0;
};

Figures figures(const std::vector<double> &samplesUs)
{
    return {bench::median(samplesUs), bench::percentile(samplesUs, 0.9), bench::percentile(samplesUs, 0.99),
            bench::percentile(samplesUs, 1.0)};
}

void print(const char *what, const Figures &f)
{
    std::printf("  %-44s median %7.1f us   p90 %7.1f us   p99 %7.1f us   max %8.1f us\n", what, f.medianUs, f.p90Us,
                f.p99Us, f.maxUs);
}

// The floor: bare publish to subscriber, each sample a new payload.
bool runFloor(const bench::MosquittoBroker &broker, long long interval, long long warmup, long long samples,
              std::vector<double> &out)
{
    Pauses pauses(interval);
    bench::MqttSubscriber subscriber(broker.port(), kFloorTopic);
    bench::MqttPublisher publisher(broker.port());
    if (!subscriber.ready(kTimeout) || !publisher.ready(kTimeout)) {
        std::fprintf(stderr, "floor: the clients did not connect to the broker\n");
        return false;
    }
    for (long long i = 0; i < warmup + samples; ++i) {
        const std::string payload = onOff(i % 2 == 0);
        pauses.pause();
        const std::int64_t sent = bench::nowNs();
        if (!publisher.publish(kFloorTopic, payload)) {
            std::fprintf(stderr, "floor: publish failed\n");
            return false;
        }
        const std::int64_t arrived = subscriber.waitFor(kFloorTopic, payload, kTimeout);
        if (arrived < 0) {
            std::fprintf(stderr, "floor: message %lld did not arrive\n", i);
            return false;
        }
        if (i >= warmup)
            out.push_back(double(arrived - sent) / 1e3);
        // The broker's acknowledgement, read while nothing is being timed.
        publisher.service();
    }
    return true;
}

// A connected pair of loopback TCP sockets, Nagle off on both: the module's
// end and the relay's. False when the system refused.
bool loopbackPair(int &moduleEnd, int &relayEnd)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool ok = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
              && ::listen(listener, 1) == 0
              && ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    moduleEnd = ok ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    ok = ok && moduleEnd >= 0 && ::connect(moduleEnd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    relayEnd = ok ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (listener >= 0)
        ::close(listener);
    const int one = 1;
    for (const int fd : {moduleEnd, relayEnd}) {
        if (fd >= 0)
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return ok && relayEnd >= 0;
}

// The bare relay: one byte a change, '1' on and '0' off.
bool runRelay(const bench::MosquittoBroker &broker, long long interval, long long warmup, long long samples,
              std::vector<double> &out)
{
    Pauses pauses(interval);
    bench::MqttSubscriber subscriber(broker.port(), kRelayTopic);
    bench::MqttPublisher publisher(broker.port());
    int moduleEnd = -1, relayEnd = -1;
    if (!subscriber.ready(kTimeout) || !publisher.ready(kTimeout) || !loopbackPair(moduleEnd, relayEnd)) {
        std::fprintf(stderr, "relay: could not connect\n");
        return false;
    }
    std::thread relay([&] {
        char byte = 0;
        // Until the module's end is shut.
        while (::recv(relayEnd, &byte, 1, 0) == 1) {
            publisher.publish(kRelayTopic, onOff(byte == '1'));
            publisher.service();
        }
    });
    bool ok = true;
    for (long long i = 0; ok && i < warmup + samples; ++i) {
        const bool on = i % 2 == 0;
        const char byte = on ? '1' : '0';
        pauses.pause();
        const std::int64_t sent = bench::nowNs();
        const std::int64_t arrived =
            ::send(moduleEnd, &byte, 1, MSG_NOSIGNAL) == 1 ? subscriber.waitFor(kRelayTopic, onOff(on), kTimeout) : -1;
        if (arrived < 0) {
            std::fprintf(stderr, "relay: change %lld did not arrive\n", i);
            ok = false;
        } else if (i >= warmup) {
            out.push_back(double(arrived - sent) / 1e3);
        }
    }
    ::shutdown(moduleEnd, SHUT_WR);
    relay.join();
    ::close(moduleEnd);
    ::close(relayEnd);
    return ok;
}

bool runGateway(const bench::MosquittoBroker &broker, long long interval, long long warmup, long long samples,
                std::vector<double> &out)
{
    const std::string topic = kPrefix + "/input/0";
    bench::MqttSubscriber subscriber(broker.port(), topic);
    if (!subscriber.ready(kTimeout)) {
        std::fprintf(stderr, "the subscriber did not connect to the broker\n");
        return false;
    }
    const quint16 port = bench::freePort();
    QProcess gateway;
    const QStringList arguments{QStringLiteral("--port"), QString::number(port), QStringLiteral("--interval"),
                                QString::number(interval), QStringLiteral("--poll"), QStringLiteral("inputs"),
                                QStringLiteral("--mqtt-broker"), broker.address(), QStringLiteral("--mqtt-prefix"),
                                QString::fromStdString(kPrefix)};
    if (!bench::startListening(gateway, QStringLiteral(GATEWAY_PROGRAM), arguments, port))
        return false;

    // When the reply that carries each change left the module: an input
    // reply that differs from the one before it.
    std::atomic<std::int64_t> changeSent{-1};
    std::string lastInputs;
    bench::BlockingModule module(bench::ReplyMode::OnRequest);
    module.setBeforeSend([&](std::string_view reply) {
        if (reply.rfind("input;", 0) != 0 || reply == lastInputs)
            return;
        const std::int64_t now = bench::nowNs();
        lastInputs = std::string(reply);
        changeSent.store(now);
    });
    module.start(port);

    // The module's first input reply, published as the gateway's first state
    // of input 0: on (the steady inputs have bit 0 set).
    bool on = true;
    bool ok = subscriber.waitFor(topic, onOff(on), kTimeout) >= 0;
    if (!ok)
        std::fprintf(stderr, "the gateway did not publish input 0\n");
    for (long long i = 0; ok && i < warmup + samples; ++i) {
        on = !on;
        const std::int64_t asked = bench::nowNs();
        module.requestChange();
        const std::int64_t arrived = subscriber.waitFor(topic, onOff(on), kTimeout);
        const std::int64_t sent = changeSent.load();
        if (arrived < 0 || sent < asked || sent > arrived) {
            std::fprintf(stderr, "change %lld: %s\n", i,
                         arrived < 0 ? "no message arrived" : "the message arrived before its reply was sent");
            ok = false;
        } else if (i >= warmup) {
            out.push_back(double(arrived - sent) / 1e3);
        }
    }
    bench::endProcess(gateway);
    module.join();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    long long samples = 1000;
    long long warmup = 100;
    long long interval = 1;
    bench::readOptions(argc, argv, kUsage,
                       {{"--samples", &samples}, {"--warmup", &warmup, 0}, {"--interval", &interval}});
    QCoreApplication application(argc, argv);
    std::printf("mqtt_latency: a change on the module to a subscriber of the broker on 127.0.0.1; the gateway polls "
                "the inputs every %lld ms, timed from the module's send of the reply carrying the change; the floor "
                "and the relay pause 0 to %lld ms before each change\n  %s\n",
                interval, interval, bench::machine().c_str());

    bench::MosquittoBroker broker;
    if (!broker.start())
        return 1;
    std::vector<double> floorUs, relayUs, gatewayUs;
    // The floor and the relay first and last, the gateway between: a slow
    // stretch of the machine shows as a floor that differs from itself.
    const long long half = samples / 2;
    if (!runFloor(broker, interval, warmup, half, floorUs) || !runRelay(broker, interval, warmup, half, relayUs)
        || !runGateway(broker, interval, warmup, samples, gatewayUs)
        || !runRelay(broker, interval, warmup, samples - half, relayUs)
        || !runFloor(broker, interval, warmup, samples - half, floorUs))
        return 1;

    std::printf("\n  %lld changes each, after %lld not counted\n", samples, warmup);
    const Figures floor = figures(floorUs);
    const Figures relay = figures(relayUs);
    const Figures gateway = figures(gatewayUs);
    print("bare publish -> subscriber (floor)", floor);
    print("send -> bare relay -> subscriber", relay);
    print("module's reply -> gateway -> subscriber", gateway);
    const double medianRatio = gateway.medianUs / floor.medianUs;
    const double p99Ratio = gateway.p99Us / floor.p99Us;
    const bool met = medianRatio <= kGoal && p99Ratio <= kGoal;
    std::printf("\n  gateway against the floor: median %.2fx, p99 %.2fx (goal <= %.1fx both: %s); load %s\n",
                medianRatio, p99Ratio, kGoal, met ? "met" : "missed", bench::loadAverage().c_str());
    std::printf("  gateway against the bare relay (the same hop from the module, nothing else): median %.2fx, "
                "p99 %.2fx; the relay against the floor: median %.2fx, p99 %.2fx\n",
                gateway.medianUs / relay.medianUs, gateway.p99Us / relay.p99Us, relay.medianUs / floor.medianUs,
                relay.p99Us / floor.p99Us);
    return 0;
}
