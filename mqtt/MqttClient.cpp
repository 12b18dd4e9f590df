#include "MqttClient.h"

#include "MqttConnectCall.h"

#include <QSocketNotifier>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace {

void initialiseLibraryOnce()
{
    // Once for the process, before the first handle; it is never cleaned up,
    // as another part of the process may still use the library at exit. Nor
    // is OpenSSL, when it is first started here: a connect call's worker may
    // still be inside it while the process exits.
    static const int initialised = [] {
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
        return mosquitto_lib_init();
    }();
    (void)initialised;
}

// A library's error code in words, with the system's where a call failed.
std::string errorWords(int code, int errorNumber)
{
    if (code == MOSQ_ERR_ERRNO && errorNumber != 0)
        return std::generic_category().message(errorNumber);
    if (code == MOSQ_ERR_EAI && errorNumber != 0)
        return ::gai_strerror(errorNumber);
    if (code == MOSQ_ERR_SUCCESS)
        return "the connection was closed";
    return mosquitto_strerror(code);
}

// What the library's log told of a TLS handshake that failed on this thread
// during one call into it.
struct TlsNotes
{
    bool nameMismatch = false;
    long verifyResult = X509_V_OK;
};

thread_local TlsNotes t_tlsNotes;

// The notes taken since the last time, as MqttLinkState::certificateError.
long takeCertificateError()
{
    const TlsNotes notes = std::exchange(t_tlsNotes, {});
    if (notes.nameMismatch)
        return X509_V_ERR_HOSTNAME_MISMATCH;
    return notes.verifyResult == X509_V_ERR_UNSPECIFIED ? X509_V_OK : notes.verifyResult;
}

// Reads and drops what the socket holds, without waiting.
void discardUnread(int socket)
{
    if (socket < 0)
        return;
    char sink[4096];
    while (::recv(socket, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

} // namespace

std::string mqttLinkStateWords(const MqttLinkState &state)
{
    using Kind = MqttLinkState::Kind;
    using Reason = MqttLinkState::Reason;
    switch (state.kind) {
    case Kind::Stopped:
        return "stopped";
    case Kind::Connecting:
        return "connecting";
    case Kind::Connected:
        return "connected";
    case Kind::Disconnected:
        break;
    }
    std::string words;
    switch (state.reason) {
    case Reason::None:
        words = "disconnected";
        break;
    case Reason::NotReached:
        words = "not reached: "
                + (state.certificateError != 0
                       ? std::string("the broker's certificate was refused: ")
                             + X509_verify_cert_error_string(state.certificateError)
                       : errorWords(state.code, state.errorNumber));
        break;
    case Reason::Refused:
        // MQTT 5's reason codes start at 128, where 3.1.1's end.
        words = std::string("refused: ")
                + (state.code < 128 ? mosquitto_connack_string(state.code) : mosquitto_reason_string(state.code));
        break;
    case Reason::Lost:
        words = "connection lost: " + errorWords(state.code, state.errorNumber);
        break;
    case Reason::Unanswered:
        words = std::string("not reached: ")
                + (state.code == MOSQ_ERR_CONN_PENDING ? "no connection within " : "no answer from the broker within ")
                + std::to_string(state.waited.count()) + " s";
        break;
    }
    return words + "; trying again in " + std::to_string(state.retryIn.count()) + " s";
}

// The library calls these from inside its own calls; each only notes what it
// was told, and nothing thrown may cross back into C.
struct MqttClient::Callbacks
{
    static MqttClient &of(void *client) { return *static_cast<MqttClient *>(client); }

    static void connected(mosquitto *, void *client, int code) { of(client).m_told.connack = code; }

    static void acknowledged(mosquitto *, void *client, int) { ++of(client).m_told.acknowledged; }

    // Why a TLS handshake failed, which the library says only in its log:
    // OpenSSL's verify result, and its own check of the certificate's name.
    // Kept for the thread, as the handshake may end on the connect call's
    // worker, where nothing of ours is the handle's data.
    static void logged(mosquitto *handle, void *, int level, const char *text)
    {
        if (level != MOSQ_LOG_ERR || !text)
            return;
        if (std::strstr(text, "host name verification failed"))
            t_tlsNotes.nameMismatch = true;
        if (const auto *ssl = static_cast<const SSL *>(mosquitto_ssl_get(handle))) {
            if (const long result = SSL_get_verify_result(ssl); result != X509_V_OK)
                t_tlsNotes.verifyResult = result;
        }
    }

    static void message(mosquitto *, void *client, const mosquitto_message *message)
    {
        try {
            MqttMessage copy;
            copy.topic = message->topic ? message->topic : "";
            if (message->payload && message->payloadlen > 0)
                copy.payload.assign(static_cast<const char *>(message->payload), std::size_t(message->payloadlen));
            copy.retained = message->retain;
            of(client).m_told.messages.push_back(std::move(copy));
        } catch (...) {
            // Out of memory: the message is lost, the client goes on.
        }
    }
};

void MqttClient::Destroy::operator()(mosquitto *handle) const
{
    mosquitto_destroy(handle);
}

std::chrono::seconds MqttClient::nextRetryDelay(std::chrono::seconds delay)
{
    return std::min(delay * 2, kLongestRetryDelay);
}

MqttClient::MqttClient(MqttBrokerSettings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
    m_retry.setSingleShot(true);
    m_connectBound.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (m_running)
            connectNow();
    });
    connect(&m_connectBound, &QTimer::timeout, this, [this] {
        if (m_state.kind == MqttLinkState::Kind::Connecting)
            unanswered();
    });
}

MqttClient::~MqttClient()
{
    // Whoever listens may be gone already.
    blockSignals(true);
    stop();
}

void MqttClient::setWill(std::string topic, std::string payload)
{
    m_willTopic = std::move(topic);
    m_willPayload = std::move(payload);
}

void MqttClient::start()
{
    if (m_running)
        return;
    m_running = true;
    m_retryDelay = kFirstRetryDelay;
    connectNow();
}

void MqttClient::stop(QDeadlineTimer deadline)
{
    m_running = false;
    m_retry.stop();
    if (m_handle && isConnected()) {
        mosquitto *handle = m_handle.get();
        // The broker drops the will on a DISCONNECT, so it is said here,
        // past the bound of unanswered publishes: the library takes one more.
        int awaited = m_unacknowledged;
        if (!m_willTopic.empty()
            && mosquitto_publish(handle, nullptr, m_willTopic.c_str(), int(m_willPayload.size()),
                                 m_willPayload.data(), kQos, true)
                   == MOSQ_ERR_SUCCESS) {
            ++m_published;
            ++awaited;
        }
        // The library closes the socket as soon as the DISCONNECT is
        // written. The system answers a close with bytes unread (the
        // broker's answers to the last publishes) with a reset that throws
        // away what was still to be sent, the DISCONNECT too, and the broker
        // then publishes the will: a second "offline". So what is queued goes
        // out and the broker's answers are read first, then the DISCONNECT
        // follows; a broker that takes or answers nothing is not waited for
        // past the deadline, and once it has passed what the socket takes at
        // once is still written.
        bool disconnecting = false;
        for (;;) {
            const int socket = mosquitto_socket(handle);
            if (socket < 0)
                break;
            if (!disconnecting && (awaited <= 0 || deadline.hasExpired())) {
                discardUnread(socket);
                mosquitto_disconnect(handle);
                disconnecting = true;
                continue;
            }
            const bool writing = mosquitto_want_write(handle);
            if (disconnecting && !writing)
                break;
            pollfd ready{socket, short((writing ? POLLOUT : 0) | (disconnecting ? 0 : POLLIN)), 0};
            const int count = ::poll(&ready, 1, int(std::max<qint64>(0, deadline.remainingTime())));
            if (count < 0 && errno != EINTR)
                break;
            if (count == 0) {
                if (disconnecting)
                    break;
                continue; // the deadline passed: the DISCONNECT is tried at once
            }
            if ((ready.revents & POLLIN) && mosquitto_loop_read(handle, 1) != MOSQ_ERR_SUCCESS)
                break;
            // Only the answers count now; messages that came meanwhile are
            // not handed on from a stopped client.
            awaited -= std::exchange(m_told, {}).acknowledged;
            if ((ready.revents & POLLOUT) && mosquitto_loop_write(handle, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
    }
    release();
    m_retryDelay = kFirstRetryDelay;
    if (m_state.kind != MqttLinkState::Kind::Stopped)
        setState({});
}

bool MqttClient::publish(const std::string &topic, const std::string &payload, bool retain)
{
    if (!m_handle || !isConnected()) {
        ++m_dropped;
        return false;
    }
    if (m_unacknowledged >= kMostUnacknowledged) {
        ++m_dropped;
        m_behind = true;
        return false;
    }
    const int code = mosquitto_publish(m_handle.get(), nullptr, topic.c_str(), int(payload.size()), payload.data(),
                                       kQos, retain);
    watchSocket();
    if (code != MOSQ_ERR_SUCCESS) {
        // A link that broke under the write is noticed by the read that follows.
        ++m_dropped;
        return false;
    }
    ++m_published;
    ++m_unacknowledged;
    return true;
}

void MqttClient::subscribe(const std::string &filter)
{
    if (std::find(m_filters.begin(), m_filters.end(), filter) != m_filters.end())
        return;
    m_filters.push_back(filter);
    if (m_handle && isConnected()) {
        mosquitto_subscribe(m_handle.get(), nullptr, filter.c_str(), kQos);
        watchSocket();
    }
}

void MqttClient::unsubscribe(const std::string &filter)
{
    const auto kept = std::find(m_filters.begin(), m_filters.end(), filter);
    if (kept == m_filters.end())
        return;
    m_filters.erase(kept);
    if (m_handle && isConnected()) {
        mosquitto_unsubscribe(m_handle.get(), nullptr, filter.c_str());
        watchSocket();
    }
}

int MqttClient::makeHandle(std::unique_ptr<mosquitto, Destroy> &made)
{
    initialiseLibraryOnce();
    const char *id = m_settings.clientId.empty() ? nullptr : m_settings.clientId.c_str();
    // A clean session: the broker keeps nothing of ours between links, and
    // a command published while we were away is not handed over later. The
    // callbacks and ourselves as their data are set once the connect call
    // has come back: nothing of ours runs on the worker.
    made.reset(mosquitto_new(id, true, nullptr));
    if (!made)
        return errno == EINVAL ? MOSQ_ERR_INVAL : MOSQ_ERR_NOMEM;
    mosquitto *handle = made.get();
    // One thread at a time calls into the handle: the library locks nothing and starts none.
    mosquitto_threaded_set(handle, false);
    mosquitto_log_callback_set(handle, &Callbacks::logged);
    int code = mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION,
                                    m_olderProtocol ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
    // One past our own bound: the will that stop() publishes before its
    // DISCONNECT is never held back in the library's queue.
    if (code == MOSQ_ERR_SUCCESS)
        code = mosquitto_max_inflight_messages_set(handle, unsigned(kMostUnacknowledged + 1));
    if (code == MOSQ_ERR_SUCCESS && !m_willTopic.empty())
        code = mosquitto_will_set(handle, m_willTopic.c_str(), int(m_willPayload.size()), m_willPayload.data(), kQos,
                                  true);
    if (code == MOSQ_ERR_SUCCESS && !m_settings.user.empty())
        code = mosquitto_username_pw_set(handle, m_settings.user.c_str(),
                                         m_settings.password.empty() ? nullptr : m_settings.password.c_str());
    if (code == MOSQ_ERR_SUCCESS && m_settings.tls())
        code = mosquitto_tls_set(handle, m_settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    return code;
}

void MqttClient::connectNow()
{
    release();
    setState({MqttLinkState::Kind::Connecting});
    if (!m_running || m_state.kind != MqttLinkState::Kind::Connecting)
        return;
    std::unique_ptr<mosquitto, Destroy> handle;
    if (const int code = makeHandle(handle); code != MOSQ_ERR_SUCCESS) {
        ended(MqttLinkState::Reason::NotReached, code, 0);
        return;
    }

    // On the worker: the name's lookup and the TCP connect block there, and
    // so may a TLS certificate authority's file being read. The CONNECT is
    // sent from there on a plain link; on a TLS one the handshake has begun
    // and goes on here.
    const std::string host = m_settings.host;
    const int port = m_settings.portToUse();
    const int keepalive = int(m_settings.keepalive.count());
    const bool bounded = !m_olderProtocol;
    // Read on the loop's thread once the call has returned.
    const auto certificate = std::make_shared<long>(0);
    MqttConnectCall::Call call = [host, port, keepalive, bounded, certificate](mosquitto *handle) {
        mosquitto_property *properties = nullptr;
        if (bounded)
            mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, kLargestPacket);
        t_tlsNotes = {};
        const int code = mosquitto_connect_bind_v5(handle, host.c_str(), port, keepalive, nullptr, properties);
        const int errorNumber = errno;
        *certificate = takeCertificateError();
        mosquitto_property_free_all(&properties);
        errno = errorNumber;
        return code;
    };
    m_connecting = MqttConnectCall::start(handle.release(), std::move(call), this,
                                          [this, certificate](const MqttConnectCall::Result &result) {
                                              connectReturned(result.code, result.errorNumber, *certificate);
                                          });
    m_connectBound.start(connectBound());
}

void MqttClient::connectReturned(int code, int errorNumber, long certificateError)
{
    if (!m_connecting)
        return;
    m_handle.reset(std::exchange(m_connecting, nullptr)->take());
    if (!m_handle)
        return;
    if (code != MOSQ_ERR_SUCCESS) {
        ended(MqttLinkState::Reason::NotReached, code, code == MOSQ_ERR_ERRNO || code == MOSQ_ERR_EAI ? errorNumber : 0,
              {}, code == MOSQ_ERR_TLS ? certificateError : 0);
        return;
    }
    mosquitto *handle = m_handle.get();
    mosquitto_user_data_set(handle, this);
    mosquitto_connect_callback_set(handle, &Callbacks::connected);
    mosquitto_publish_callback_set(handle, &Callbacks::acknowledged);
    mosquitto_message_callback_set(handle, &Callbacks::message);
    // The keepalive check also gives up a link whose CONNACK does not come.
    Housekeeping::ofThisThread(kHousekeeping).add(this);
    watchSocket();
}

void MqttClient::unanswered()
{
    ended(MqttLinkState::Reason::Unanswered, m_handle ? MOSQ_ERR_KEEPALIVE : MOSQ_ERR_CONN_PENDING, 0,
          connectBound());
}

std::chrono::seconds MqttClient::connectBound() const
{
    // A link without keepalive still gives a try no longer than a link with the default.
    return m_settings.keepalive > std::chrono::seconds(0) ? m_settings.keepalive : MqttBrokerSettings::kKeepalive;
}

void MqttClient::keepHouse()
{
    pump([](mosquitto *handle) { return mosquitto_loop_misc(handle); });
}

template<typename Call>
void MqttClient::pump(Call call)
{
    if (!m_handle)
        return;
    t_tlsNotes = {};
    const int code = call(m_handle.get());
    const int errorNumber = errno;
    const long certificate = takeCertificateError();
    const Told told = std::exchange(m_told, {});
    // A slot below may stop the client, or stop and start it again: what
    // this call told belongs to the handle it was made on.
    const quint64 generation = m_generation;
    const auto same = [&] { return m_generation == generation; };
    const bool wasConnected = isConnected();

    // What came before an end is handled first: the broker's answer to the
    // connection, its answers to publishes, messages.
    if (told.connack == 0 && !wasConnected) {
        m_connectBound.stop();
        m_retryDelay = kFirstRetryDelay;
        for (const std::string &filter : m_filters)
            mosquitto_subscribe(m_handle.get(), nullptr, filter.c_str(), kQos);
        setState({MqttLinkState::Kind::Connected});
        if (!same())
            return;
        emit connected();
        if (!same())
            return;
    }
    m_unacknowledged = std::max(0, m_unacknowledged - told.acknowledged);
    if (m_behind && m_unacknowledged == 0 && isConnected()) {
        m_behind = false;
        emit caughtUp();
        if (!same())
            return;
    }
    for (const MqttMessage &message : told.messages) {
        ++m_received;
        emit messageReceived(message);
        if (!same())
            return;
    }

    if (code != MOSQ_ERR_SUCCESS || mosquitto_socket(m_handle.get()) < 0) {
        if (told.connack && *told.connack != 0) {
            if (*told.connack == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION)
                m_olderProtocol = true;
            ended(MqttLinkState::Reason::Refused, *told.connack, 0);
        } else if (code == MOSQ_ERR_KEEPALIVE && m_state.kind == MqttLinkState::Kind::Connecting) {
            unanswered();
        } else if (code == MOSQ_ERR_TLS && m_state.kind == MqttLinkState::Kind::Connecting) {
            ended(MqttLinkState::Reason::NotReached, code, 0, {}, certificate);
        } else {
            ended(isConnected() ? MqttLinkState::Reason::Lost : MqttLinkState::Reason::NotReached, code,
                  code == MOSQ_ERR_ERRNO ? errorNumber : 0);
        }
        return;
    }
    watchSocket();
}

void MqttClient::ended(MqttLinkState::Reason reason, int code, int errorNumber, std::chrono::seconds waited,
                       long certificateError)
{
    release();
    MqttLinkState state{MqttLinkState::Kind::Disconnected, reason, code, errorNumber, m_retryDelay, waited,
                        certificateError};
    m_retry.start(m_retryDelay);
    m_retryDelay = nextRetryDelay(m_retryDelay);
    setState(state);
}

void MqttClient::release()
{
    ++m_generation;
    if (m_connecting)
        std::exchange(m_connecting, nullptr)->abandon();
    m_connectBound.stop();
    dropNotifiers();
    m_socket = -1;
    Housekeeping::ofThisThread(kHousekeeping).remove(this);
    m_handle.reset();
    m_told = {};
    m_writeResting = false;
    // A new link starts from nothing: its connected() has everything published.
    m_unacknowledged = 0;
    m_behind = false;
}

bool MqttClient::connectionFailed()
{
    if (m_state.kind != MqttLinkState::Kind::Connecting)
        return false;
    // Read before the library reads or writes: its TLS handshake takes a
    // reset, or the end of the stream, for a reason to try the handshake
    // again, and would spin on it.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0) {
        ended(MqttLinkState::Reason::NotReached, MOSQ_ERR_ERRNO, error);
        return true;
    }
    char first = 0;
    if (::recv(m_socket, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        ended(MqttLinkState::Reason::NotReached, MOSQ_ERR_CONN_LOST, 0);
        return true;
    }
    return false;
}

void MqttClient::dropNotifiers()
{
    for (QSocketNotifier **notifier : {&m_readable, &m_writable}) {
        if (*notifier) {
            // It may be the one whose signal is running now.
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
}

void MqttClient::watchSocket()
{
    const int socket = m_handle ? mosquitto_socket(m_handle.get()) : -1;
    if (socket != m_socket) {
        dropNotifiers();
        m_socket = socket;
        if (socket >= 0) {
            m_readable = new QSocketNotifier(socket, QSocketNotifier::Read, this);
            connect(m_readable, &QSocketNotifier::activated, this, [this] {
                m_writeResting = false;
                if (connectionFailed())
                    return;
                pump([](mosquitto *handle) { return mosquitto_loop_read(handle, 1); });
            });
            m_writable = new QSocketNotifier(socket, QSocketNotifier::Write, this);
            connect(m_writable, &QSocketNotifier::activated, this, [this] {
                if (connectionFailed())
                    return;
                pump([this](mosquitto *handle) {
                    if (m_settings.tls() && m_state.kind == MqttLinkState::Kind::Connecting) {
                        // The library steps the TLS handshake from its read call,
                        // and a socket that takes writes again is the sign to
                        // when a step could not write all. Its want-write flag,
                        // raised then, stays up until its first write after the
                        // handshake, so the notifier rests until the broker has
                        // sent something.
                        m_writeResting = true;
                        if (const int code = mosquitto_loop_read(handle, 1); code != MOSQ_ERR_SUCCESS)
                            return code;
                    }
                    return mosquitto_loop_write(handle, 1);
                });
            });
        }
    }
    if (m_writable)
        m_writable->setEnabled(!m_writeResting && mosquitto_want_write(m_handle.get()));
}

void MqttClient::setState(const MqttLinkState &state)
{
    m_state = state;
    emit stateChanged(m_state);
}
