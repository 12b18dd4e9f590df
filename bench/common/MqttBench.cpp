/*
 * Runs a private mosquitto broker on the loopback address, with one client that records arrivals
 * and one that publishes. The broker has to be listening before either client is constructed,
 * because both constructors connect at once and a failure there makes ready() return false. The
 * subscriber's callbacks run on libmosquitto's thread and share flags and the arrival list with
 * the benchmark under one mutex. The publisher has no thread, so its incoming traffic is handled
 * inside ready() and service().
 */
#include "MqttBench.h"

#include "Bench.h"
#include "Processes.h"

#include <QFile>

#include <mosquitto.h>

#include <cstdio>

#include <pwd.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr int kQos = 1;
constexpr bool kRetain = true;
constexpr int kKeepAliveSeconds = 60;
constexpr std::chrono::milliseconds kBrokerTimeout{10000};

// The function-local static makes mosquitto_lib_init() run once; both client constructors come
// through here before mosquitto_new().
void initialiseLibrary()
{
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
}

} // namespace

// Choosing the port here lets port() and address() give their final values before start().
MosquittoBroker::MosquittoBroker() : m_port(freePort()) {}

MosquittoBroker::~MosquittoBroker()
{
    // The members, and with them the temporary folder holding the configuration, are destroyed
    // after this body, so the child ends first.
    endProcess(m_process);
}

QString MosquittoBroker::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

bool MosquittoBroker::start()
{
    const QString config = m_folder.filePath(QStringLiteral("mosquitto.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(config));
        return false;
    }
    QByteArray text = "listener " + QByteArray::number(m_port) + " 127.0.0.1\n"
                      "persistence false\n"
                      "allow_anonymous true\n"
                      "log_dest stderr\n"
                      "log_type error\n";
    // As root it would change to the mosquitto user, who may not read the
    // benchmark's folder; as anyone else this line changes nothing.
    if (const passwd *user = ::getpwuid(::geteuid()))
        text += QByteArray("user ") + user->pw_name + "\n";
    file.write(text);
    // Closing flushes QFile's buffer, so the broker reads a complete configuration.
    file.close();
    return startListening(m_process, QStringLiteral(MOSQUITTO_BROKER), {QStringLiteral("-c"), config}, m_port,
                          kBrokerTimeout);
}

MqttSubscriber::MqttSubscriber(quint16 brokerPort, const std::string &filter) : m_filter(filter)
{
    initialiseLibrary();
    // A null client id makes the library generate one, which requires the clean session asked for
    // by true. The last argument comes back as self in the callbacks.
    m_handle = mosquitto_new(nullptr, true, this);
    if (!m_handle) {
        m_failed = true;
        return;
    }
    mosquitto_connect_callback_set(m_handle, &MqttSubscriber::connected);
    mosquitto_subscribe_callback_set(m_handle, &MqttSubscriber::subscribed);
    mosquitto_message_callback_set(m_handle, &MqttSubscriber::message);
    // When either call fails no loop thread is running, so m_failed is set without the mutex.
    if (mosquitto_connect(m_handle, "127.0.0.1", brokerPort, kKeepAliveSeconds) != MOSQ_ERR_SUCCESS
        || mosquitto_loop_start(m_handle) != MOSQ_ERR_SUCCESS)
        m_failed = true;
}

MqttSubscriber::~MqttSubscriber()
{
    if (!m_handle)
        return;
    // The loop thread uses the handle and this object's members, so it is stopped before the
    // handle is freed and the members go.
    mosquitto_disconnect(m_handle);
    mosquitto_loop_stop(m_handle, true);
    mosquitto_destroy(m_handle);
}

// Subscribing here waits until the broker has accepted the connection, and subscribes again if the
// loop thread reconnects, since a clean session keeps no subscriptions.
void MqttSubscriber::connected(mosquitto *handle, void *self, int code)
{
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    if (code != 0 || mosquitto_subscribe(handle, nullptr, subscriber->m_filter.c_str(), kQos) != MOSQ_ERR_SUCCESS) {
        const std::lock_guard lock(subscriber->m_mutex);
        subscriber->m_failed = true;
        subscriber->m_changed.notify_all();
    }
}

void MqttSubscriber::subscribed(mosquitto *, void *self, int, int, const int *)
{
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    const std::lock_guard lock(subscriber->m_mutex);
    subscriber->m_subscribed = true;
    subscriber->m_changed.notify_all();
}

void MqttSubscriber::message(mosquitto *, void *self, const mosquitto_message *message)
{
    // The moment first, before anything is copied.
    const std::int64_t at = nowNs();
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    // The library frees the message after the callback, so topic and payload are copied. The
    // explicit length keeps zero bytes in the payload, and copying before locking keeps the mutex
    // held briefly.
    Arrival arrival{at, message->topic,
                    std::string(static_cast<const char *>(message->payload), std::size_t(message->payloadlen))};
    const std::lock_guard lock(subscriber->m_mutex);
    subscriber->m_arrivals.push_back(std::move(arrival));
    subscriber->m_changed.notify_all();
}

bool MqttSubscriber::ready(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_subscribed || m_failed; }) && m_subscribed;
}

std::int64_t MqttSubscriber::waitFor(const std::string &topic, const std::string &payload,
                                     std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    std::int64_t at = -1;
    // The predicate searches under the mutex and runs once before any waiting, so a message
    // already stored is found at once. m_taken moves past every message examined: with A, B, C
    // stored, waiting for B leaves it at 2, and a later wait for A misses the first one. A timeout
    // has passed over everything stored so far.
    m_changed.wait_for(lock, timeout, [&] {
        for (; m_taken < m_arrivals.size(); ++m_taken) {
            const Arrival &arrival = m_arrivals[m_taken];
            if (arrival.topic == topic && arrival.payload == payload) {
                at = arrival.atNs;
                ++m_taken;
                return true;
            }
        }
        return false;
    });
    return at;
}

std::uint64_t MqttSubscriber::count(const std::string &topic) const
{
    const std::lock_guard lock(m_mutex);
    std::uint64_t n = 0;
    for (const Arrival &arrival : m_arrivals)
        n += arrival.topic == topic ? 1 : 0;
    return n;
}

std::map<std::string, std::uint64_t> MqttSubscriber::counts() const
{
    const std::lock_guard lock(m_mutex);
    std::map<std::string, std::uint64_t> counted;
    for (const Arrival &arrival : m_arrivals)
        ++counted[arrival.topic];
    return counted;
}

MqttPublisher::MqttPublisher(quint16 brokerPort)
{
    initialiseLibrary();
    m_handle = mosquitto_new(nullptr, true, this);
    if (!m_handle) {
        m_failed = true;
        return;
    }
    mosquitto_threaded_set(m_handle, false);
    mosquitto_connect_callback_set(m_handle, &MqttPublisher::connected);
    if (mosquitto_connect(m_handle, "127.0.0.1", brokerPort, kKeepAliveSeconds) != MOSQ_ERR_SUCCESS)
        m_failed = true;
}

MqttPublisher::~MqttPublisher()
{
    if (!m_handle)
        return;
    mosquitto_disconnect(m_handle);
    mosquitto_destroy(m_handle);
}

void MqttPublisher::connected(mosquitto *, void *self, int code)
{
    auto *publisher = static_cast<MqttPublisher *>(self);
    publisher->m_connected = code == 0;
    publisher->m_failed = code != 0;
}

bool MqttPublisher::ready(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    constexpr int kStepMs = 10;
    while (!m_connected && !m_failed && std::chrono::steady_clock::now() < deadline) {
        // The callback connected() runs inside this call, on the caller's thread, so the flags
        // need no lock. After a failed construction m_failed keeps the loop from being entered
        // with a null handle.
        if (mosquitto_loop(m_handle, kStepMs, 1) != MOSQ_ERR_SUCCESS)
            m_failed = true;
    }
    return m_connected;
}

// True means the library took the message, not that the broker acknowledged it. Call it after
// ready() has returned true.
bool MqttPublisher::publish(const std::string &topic, const std::string &payload)
{
    return mosquitto_publish(m_handle, nullptr, topic.c_str(), int(payload.size()), payload.data(), kQos, kRetain)
           == MOSQ_ERR_SUCCESS;
}

// Call this between publishes: the library limits QoS 1 messages in flight, and while
// acknowledgements stay unread later messages queue up.
void MqttPublisher::service()
{
    mosquitto_loop(m_handle, 0, 1);
}

} // namespace bench
