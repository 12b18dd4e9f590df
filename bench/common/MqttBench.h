#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

// The MQTT side of a benchmark: a broker of its own and libmosquitto clients
// that note when each message arrives.
namespace bench {

// Debian's mosquitto as a child, on a port of 127.0.0.1 that was free, with a
// configuration the benchmark writes (anyone may connect, nothing kept
// between runs). Never the system's service.
class MosquittoBroker
{
public:
    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // Starts it and waits until it listens; false, with a line on standard
    // error, when it does not.
    bool start();
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    // "127.0.0.1:PORT", as the gateway's --mqtt-broker takes it.
    QString address() const;

private:
    QTemporaryDir m_folder;
    quint16 m_port = 0;
    QProcess m_process;
};

// One message as the subscriber got it: the moment its callback ran
// (CLOCK_MONOTONIC), topic and payload.
struct Arrival
{
    std::int64_t atNs = 0;
    std::string topic;
    std::string payload;
};

// A libmosquitto client subscribed at QoS 1 to a topic filter, its network
// loop on a thread of its own (mosquitto_loop_start), keeping every message.
class MqttSubscriber
{
public:
    MqttSubscriber(quint16 brokerPort, const std::string &filter);
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber &) = delete;
    MqttSubscriber &operator=(const MqttSubscriber &) = delete;

    // Connected and subscribed (the broker acknowledged the subscription).
    bool ready(std::chrono::milliseconds timeout);

    // The next message after those already taken by waitFor() whose topic
    // and payload are these; messages before it are passed over. Its arrival
    // time, or -1 when none came in time.
    std::int64_t waitFor(const std::string &topic, const std::string &payload, std::chrono::milliseconds timeout);

    // Messages so far on this topic.
    std::uint64_t count(const std::string &topic) const;
    // Messages so far on each topic.
    std::map<std::string, std::uint64_t> counts() const;

private:
    static void connected(mosquitto *, void *self, int code);
    static void subscribed(mosquitto *, void *self, int, int, const int *);
    static void message(mosquitto *, void *self, const mosquitto_message *message);

    std::string m_filter;
    mosquitto *m_handle = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_subscribed = false;
    bool m_failed = false;
    std::vector<Arrival> m_arrivals;
    std::size_t m_taken = 0;
};

// A bare libmosquitto publisher driven from the calling thread, as the
// gateway drives its client from its event loop (not threaded: a publish is
// written to the socket at once). QoS 1 and retained, as the gateway
// publishes.
class MqttPublisher
{
public:
    explicit MqttPublisher(quint16 brokerPort);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

    // Connected (the broker's CONNACK read).
    bool ready(std::chrono::milliseconds timeout);
    bool publish(const std::string &topic, const std::string &payload);
    // Reads what the broker sent (acknowledgements) without waiting.
    void service();

private:
    static void connected(mosquitto *, void *self, int code);

    mosquitto *m_handle = nullptr;
    bool m_connected = false;
    bool m_failed = false;
};

} // namespace bench
