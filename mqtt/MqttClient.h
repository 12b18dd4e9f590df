#pragma once

#include "MqttBrokerSettings.h"
#include "ThreadTicker.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
class MqttConnectCall;
class QSocketNotifier;

// The link to the broker as a value: what it is doing, and for a link that
// ended, why, and when it is tried again.
struct MqttLinkState
{
    enum class Kind { Stopped, Connecting, Connected, Disconnected };
    enum class Reason {
        None,
        NotReached, // no MQTT link came about: no broker there, a TLS failure, a set-up the library refused
        Refused,    // the broker answered and said no; code: its CONNACK return code
        Lost,       // the link was up and ended: the broker left, the network failed, the keepalive ran out
        Unanswered, // no link within the time given (waited): no connection came about, or the broker never answered it
    };

    Kind kind = Kind::Stopped;
    Reason reason = Reason::None;
    // NotReached and Lost: the library's MOSQ_ERR_ code; Refused: the
    // CONNACK code (MQTT 5's reason code, or 3.1.1's return code below 128);
    // Unanswered: MOSQ_ERR_CONN_PENDING while no connection came about.
    int code = 0;
    // The system's errno where the library's code says a system call failed,
    // getaddrinfo's code where the name's lookup failed.
    int errorNumber = 0;
    // Disconnected: how long until the next try.
    std::chrono::seconds retryIn{0};
    // Unanswered: how long the broker was given.
    std::chrono::seconds waited{0};
    // NotReached with a TLS failure: why the broker's certificate was
    // refused, OpenSSL's X509_V_ERR_ code (X509_V_ERR_HOSTNAME_MISMATCH for
    // a certificate for another name); 0: not the certificate.
    long certificateError = 0;

    bool operator==(const MqttLinkState &) const = default;
};

// What a person reads for the state, for a record line or a window: never
// parsed back.
std::string mqttLinkStateWords(const MqttLinkState &state);

// A message the broker sent on a topic subscribed to.
struct MqttMessage
{
    std::string topic;
    std::string payload;
    // Sent because a subscription began and the broker kept it, not because
    // someone published it just now.
    bool retained = false;
};

// libmosquitto driven from the thread's Qt event loop, as one client: no
// thread of the library's, no blocking call on the loop but a bounded one in
// stop(). The connect call, which looks the broker's name up and makes the
// TCP connection blocking, runs on a worker (MqttConnectCall), and the
// connected handle comes back to the loop; a stop never waits for it. The
// host name goes to the library as given, which checks a TLS certificate
// against it and sends it as SNI. From then on the socket is watched with
// QSocketNotifiers (for writing only while the library has bytes to write)
// that call mosquitto_loop_read/_write, and a timer calls mosquitto_loop_misc
// for the keepalive. A TLS handshake goes on there, each step non-blocking.
//
// A link that ends is tried again after kFirstRetryDelay, doubling up to
// kLongestRetryDelay, by a timer of ours; each try starts from a new library
// handle, so nothing of an earlier link is sent again on a later one. A try
// that has no CONNACK within the keepalive is given up (Unanswered).
//
// The link speaks MQTT 5 and tells the broker the largest packet it takes
// (kLargestPacket): the broker drops a larger message for this client,
// retained ones too, so one big message costs nothing here. A broker that
// speaks only 3.1.1 refuses that; the tries after are made in 3.1.1, whose
// packets the client cannot bound (the broker's own limit does).
//
// Messages go with QoS 1. Nothing is kept for later: a publish without a
// link is dropped, and so is one made while kMostUnacknowledged wait for the
// broker's answer; caughtUp() tells when such a backlog has been answered, so
// the caller can publish afresh what it knows. Those who publish state
// (retained) lose nothing by it: they publish it all again on connected()
// and caughtUp().
class MqttClient : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kFirstRetryDelay{1};
    static constexpr std::chrono::seconds kLongestRetryDelay{30};
    static constexpr std::chrono::milliseconds kHousekeeping{1000};
    // How long stop() waits by default for what is queued and the DISCONNECT
    // to leave; whoever stops many clients gives them one deadline together.
    static constexpr std::chrono::milliseconds kStopBound{500};
    // The largest packet the broker may send us: the longest topic MQTT
    // carries (64 KiB) with room for any command's payload.
    static constexpr quint32 kLargestPacket = 128 * 1024;
    static constexpr int kMostUnacknowledged = 100;
    static constexpr int kQos = 1;

    // The delay after this one: doubled, at most kLongestRetryDelay.
    static std::chrono::seconds nextRetryDelay(std::chrono::seconds delay);

    explicit MqttClient(MqttBrokerSettings settings, QObject *parent = nullptr);
    // Stops as stop() does, telling nobody.
    ~MqttClient() override;
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // The message the broker publishes, retained, when the link ends
    // without a DISCONNECT (the process died, the network failed). From
    // the next connection on.
    void setWill(std::string topic, std::string payload);

    // Connects, and keeps connecting until stop().
    void start();
    // Publishes the will itself (the broker drops it on a DISCONNECT), sends
    // what is queued and a DISCONNECT, waiting until the deadline at most for
    // them to leave, and stops trying. A connect call still running is left
    // to its worker.
    void stop(QDeadlineTimer deadline = QDeadlineTimer(kStopBound));

    // Publishes now over the link, or drops the message (false): no link, or
    // too many unanswered.
    bool publish(const std::string &topic, const std::string &payload, bool retain = true);
    // Kept, and subscribed to on every connection from now on.
    void subscribe(const std::string &filter);
    void unsubscribe(const std::string &filter);

    const MqttBrokerSettings &settings() const { return m_settings; }
    const MqttLinkState &state() const { return m_state; }
    bool isConnected() const { return m_state.kind == MqttLinkState::Kind::Connected; }

    // Since the client was made.
    quint64 published() const { return m_published; }
    quint64 received() const { return m_received; }
    quint64 dropped() const { return m_dropped; }
    // Published on this link and not yet answered by the broker.
    int unacknowledged() const { return m_unacknowledged; }

signals:
    void stateChanged(const MqttLinkState &state);
    // The broker took the connection: publish what is known.
    void connected();
    // Messages were dropped as too many were unanswered, and all have been
    // answered now: publish what is known again.
    void caughtUp();
    void messageReceived(const MqttMessage &message);

private:
    struct Callbacks;
    friend struct Callbacks;
    void keepHouse();
    // The keepalive of every client of the thread is kept from one timer.
    using Housekeeping = ThreadTicker<MqttClient, &MqttClient::keepHouse>;
    struct Destroy
    {
        void operator()(mosquitto *handle) const;
    };
    // What the library's callbacks told during one call into it; handled
    // once the call has returned, so that nothing of ours runs inside the
    // library.
    struct Told
    {
        std::optional<int> connack;
        int acknowledged = 0;
        std::vector<MqttMessage> messages;
    };

    void connectNow();
    // Makes and sets up a handle for one connection into handle; the library's code.
    int makeHandle(std::unique_ptr<mosquitto, Destroy> &handle);
    // The connect call has returned on its worker.
    // certificateError: as MqttLinkState's, for a TLS failure.
    void connectReturned(int code, int errorNumber, long certificateError);
    // Calls into the library, then handles what it told and watches the
    // socket it now has.
    template<typename Call>
    void pump(Call call);
    void ended(MqttLinkState::Reason reason, int code, int errorNumber, std::chrono::seconds waited = {},
               long certificateError = 0);
    // No CONNACK in the time given.
    void unanswered();
    // How long a try may take, from the connect call to the CONNACK.
    std::chrono::seconds connectBound() const;
    // Lets the handle and its socket go; what it told no longer counts.
    void release();
    void dropNotifiers();
    // While connecting: a connection the system gave up on ends the try (true).
    bool connectionFailed();
    void watchSocket();
    void setState(const MqttLinkState &state);

    MqttBrokerSettings m_settings;
    std::string m_willTopic;
    std::string m_willPayload;
    std::vector<std::string> m_filters;
    bool m_running = false;

    // The connect call on its worker, until it has returned.
    std::shared_ptr<MqttConnectCall> m_connecting;
    // From the connect call to the CONNACK.
    QTimer m_connectBound;
    // A broker refused MQTT 5: 3.1.1 from then on.
    bool m_olderProtocol = false;
    std::unique_ptr<mosquitto, Destroy> m_handle;
    // Counts handles let go, so that a call into the library knows whether
    // its handle is still the one.
    quint64 m_generation = 0;
    int m_socket = -1;
    QSocketNotifier *m_readable = nullptr;
    QSocketNotifier *m_writable = nullptr;
    // While a TLS link is set up: no writing until the broker sends (see watchSocket()).
    bool m_writeResting = false;
    QTimer m_retry;
    std::chrono::seconds m_retryDelay = kFirstRetryDelay;
    Told m_told;

    MqttLinkState m_state;
    quint64 m_published = 0;
    quint64 m_received = 0;
    quint64 m_dropped = 0;
    int m_unacknowledged = 0;
    bool m_behind = false; // dropped for a backlog not answered yet
};
