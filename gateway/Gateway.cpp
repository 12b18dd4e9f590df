#include "Gateway.h"

#include "GatewayOptions.h"
#include "ListenSockets.h"
#include "MqttBridge.h"
#include "WatchFeed.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include <unistd.h>

void printProblem(const std::string &text)
{
    std::fprintf(stderr, "%s: %s\n", Gateway::kProgram, text.c_str());
    std::fflush(stderr);
}

struct Gateway::Mqtt
{
    MqttBridge::Settings settings;
    // The link's last state told: a retry that ends as the one before
    // did is not told again.
    std::optional<MqttLinkState> told;
};

Gateway::Gateway(const GatewayOptions &options, std::string password, std::string mqttPassword, QObject *parent)
    : QObject(parent)
    , m_password(std::move(password))
    , m_session([this] { return m_password; })
    , m_port(options.port)
{
    if (!options.mqttBroker.isEmpty()) {
        m_mqtt = std::make_unique<Mqtt>();
        MqttBridge::Settings &settings = m_mqtt->settings;
        settings.broker.caFile = options.mqttTlsCa.toStdString();
        // Checked with the options.
        const auto address = parseBrokerAddress(options.mqttBroker.toStdString(), settings.broker.tls());
        settings.broker.host = address->host;
        settings.broker.port = address->port;
        settings.broker.user = options.mqttUser.toStdString();
        settings.broker.password = std::move(mqttPassword);
        settings.prefix = options.mqttPrefix.toStdString();
        settings.commandsAllowed = options.mqttCommands;
        settings.discovery = options.mqttDiscovery;
    }
    connect(&m_session, &ModuleSession::failed, this, &Gateway::report);
    if (options.watch) {
        m_watch = std::make_unique<WatchFeed>(m_session, stdout);
        connect(m_watch.get(), &WatchFeed::stopped, this, [](int errorNumber) {
            // Serving goes on: the module and the log do not depend on a reader.
            printProblem(std::string("--watch: standard output cannot be written (") + std::strerror(errorNumber)
                         + "); no more watch lines, the module is still served");
        });
    }
    m_session.setModuleAddress(options.moduleAddress.toStdString());
    m_session.setLogFolder(options.logFolder);
    m_session.setPolling(ModuleSession::Group::Outputs, options.pollOutputs);
    m_session.setPolling(ModuleSession::Group::Inputs, options.pollInputs);
    m_session.setPolling(ModuleSession::Group::Counters, options.pollCounters);
    m_session.setPollingInterval(options.interval);
}

Gateway::~Gateway() = default;

std::string Gateway::start(const devicelink::ListenSockets &handed)
{
    if (!handed.ok())
        return fail("the sockets handed over cannot be used: " + handed.error);

    const devicelink::ListenSocket *socket = handed.named(kSocketName);
    if (!socket && handed.sockets.size() == 1)
        socket = &handed.sockets.front();
    // The others are of no use here; their ports are let go.
    for (const devicelink::ListenSocket &other : handed.sockets) {
        if (&other != socket)
            ::close(other.descriptor);
    }
    if (!handed.sockets.empty() && !socket)
        return fail(std::to_string(handed.sockets.size()) + " sockets handed over, none named '" + kSocketName + "'");

    try {
        if (socket)
            m_session.listenOn(socket->descriptor);
        else
            m_session.listen(m_port);
    } catch (const std::exception &error) {
        return fail(error.what());
    }
    if (m_mqtt)
        startMqtt();
    return {};
}

void Gateway::startMqtt()
{
    MqttBridge::Settings settings = m_mqtt->settings;
    if (settings.prefix.empty())
        settings.prefix = "mirad/" + std::to_string(m_session.listeningPort());
    m_bridge = std::make_unique<MqttBridge>(m_session, std::move(settings));
    connect(&m_bridge->client(), &MqttClient::stateChanged, this, &Gateway::onMqttState);
    m_bridge->start();
}

void Gateway::onMqttState(const MqttLinkState &state)
{
    using Kind = MqttLinkState::Kind;
    // Trying is no news, nor is stopping: the gateway is ending then.
    if (state.kind == Kind::Connecting || state.kind == Kind::Stopped)
        return;
    // A broker that went away and is not reached again is still away; one
    // that says no is worth a line of its own.
    const auto refused = [](const MqttLinkState &s) { return s.reason == MqttLinkState::Reason::Refused; };
    const std::optional<MqttLinkState> &told = m_mqtt->told;
    if (told && told->kind == state.kind && refused(*told) == refused(state))
        return;
    m_mqtt->told = state;
    const MqttBrokerSettings &broker = m_bridge->client().settings();
    const std::string words = mqttLinkStateWords(state);
    printProblem("MQTT broker " + broker.host + ':' + std::to_string(broker.portToUse()) + ": " + words);
    if (m_watch) {
        if (state.kind == Kind::Connected)
            m_watch->tellMqtt({gateway::MqttEventKind::Connected, {}});
        else
            m_watch->tellMqtt({gateway::MqttEventKind::Disconnected, QString::fromStdString(words)});
    }
}

void Gateway::stop()
{
    m_session.stopListening();
    if (m_bridge)
        m_bridge->stop();
}

void Gateway::report(const SessionFailure &failure)
{
    const std::string text = failureText(failure);
    printProblem(text);
    // The window's record holds the text of each box it showed.
    m_session.record().event(failure.kind == SessionFailure::Kind::AuditLogStopped ? TrafficRecord::Kind::Message
                                                                                   : TrafficRecord::Kind::Error,
                             QString::fromStdString(text));
}

std::string Gateway::fail(const std::string &text)
{
    m_session.record().event(TrafficRecord::Kind::Error, QString::fromStdString(text));
    if (m_watch)
        m_watch->tellError(QString::fromStdString(text));
    return text;
}
