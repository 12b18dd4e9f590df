#include "MqttBridge.h"

#include "ModuleSession.h"
#include "MqttDiscovery.h"

#include <QPointer>

#include <exception>
#include <stdexcept>
#include <type_traits>

namespace {

// Bytes of a message's payload a record line shows; a payload is anyone's.
constexpr std::size_t kShownPayload = 32;

std::string shownMessage(const MqttMessage &message)
{
    std::string text = message.topic;
    if (!message.payload.empty()) {
        text += ' ';
        text += message.payload.substr(0, kShownPayload);
        if (message.payload.size() > kShownPayload)
            text += "...";
    }
    return text;
}

std::string refusalWords(mqtt::Refusal refusal)
{
    switch (refusal) {
    case mqtt::Refusal::UnknownTopic:
        return "not a command topic";
    case mqtt::Refusal::NoSuchChannel:
        return "no such channel";
    case mqtt::Refusal::BadPayload:
        return "the payload is neither ON nor OFF";
    }
    return {};
}

} // namespace

MqttBridge::MqttBridge(ModuleSession &session, Settings settings, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_prefix(std::move(settings.prefix))
    , m_commandsAllowed(settings.commandsAllowed)
    , m_discovery(settings.discovery)
    , m_counterTotals(settings.counterTotals)
    , m_brokerName(settings.broker.address())
    , m_client(std::move(settings.broker))
{
    if (!mqtt::isPrefix(m_prefix))
        throw std::invalid_argument("not a topic prefix: " + m_prefix);
    m_client.setWill(mqtt::statusTopic(m_prefix), std::string(mqtt::kOffline));
    if (m_commandsAllowed) {
        for (const std::string &filter : mqtt::commandFilters(m_prefix))
            m_client.subscribe(filter);
    }

    connect(&m_client, &MqttClient::connected, this, &MqttBridge::publishEverything);
    connect(&m_client, &MqttClient::caughtUp, this, &MqttBridge::publishEverything);
    connect(&m_client, &MqttClient::stateChanged, this, &MqttBridge::onStateChanged);
    connect(&m_client, &MqttClient::messageReceived, this, &MqttBridge::onMessage);
    connect(&m_session, &ModuleSession::stateChanged, this, &MqttBridge::publishChanges);
    connect(&m_session, &ModuleSession::moduleServed, this, [this] { publishModule(true); });
    connect(&m_session, &ModuleSession::moduleLeft, this, [this] { publishModule(false); });
}

std::unique_ptr<MqttBridge> MqttBridge::forSession(ModuleSession &session, Settings settings)
{
    if (settings.prefix.empty())
        settings.prefix = mqtt::defaultPrefix(std::to_string(session.listeningPort()));
    settings.counterTotals = true;
    try {
        return std::make_unique<MqttBridge>(session, std::move(settings));
    } catch (const std::invalid_argument &) {
        return nullptr;
    }
}

MqttBridge::~MqttBridge()
{
    stop();
}

void MqttBridge::start()
{
    m_client.start();
}

void MqttBridge::stop(QDeadlineTimer deadline)
{
    // The client publishes its will, "offline", before it disconnects.
    m_client.stop(deadline);
    m_ignored.flush();
}

void MqttBridge::setCommandsAllowed(bool allowed)
{
    if (allowed == m_commandsAllowed)
        return;
    m_commandsAllowed = allowed;
    for (const std::string &filter : mqtt::commandFilters(m_prefix)) {
        if (allowed)
            m_client.subscribe(filter);
        else
            m_client.unsubscribe(filter);
    }
}

// ---- Publishing ----------------------------------------------------------------

void MqttBridge::publish(const std::string &topic, std::string_view payload)
{
    // Without a link it is dropped: the next link publishes everything anew.
    m_client.publish(topic, std::string(payload));
}

void MqttBridge::publishEverything()
{
    // Outputs are switches only while commands are taken; the next
    // connection tells of a change made in between. Without discovery, what
    // a run with it left is cleared, so that the entities go too.
    const std::vector<mqtt::DiscoveryMessage> configs =
        m_discovery ? mqtt::discoveryMessages(m_prefix, m_commandsAllowed, m_counterTotals)
                    : mqtt::discoveryClearing(m_prefix, m_counterTotals);
    for (const mqtt::DiscoveryMessage &message : configs)
        publish(message.topic, message.payload);
    publish(mqtt::statusTopic(m_prefix), mqtt::kOnline);
    publishModule(m_session.hasModule());
    // The state holds what is known, and only that, so it publishes as a
    // change; every total known goes with it, a total kept from an earlier
    // run before its counter is read included.
    m_totalsPublished = {};
    publishChanges(m_session.state());
    for (int n = 0; n < ModuleState::kChannels; ++n)
        publishTotal(n);
}

void MqttBridge::publishModule(bool connected)
{
    publish(mqtt::moduleTopic(m_prefix), connected ? mqtt::kModuleConnected : mqtt::kModuleDisconnected);
}

void MqttBridge::publishChanges(const ModuleState &changed)
{
    forEachValue(changed, [this](protocol::Group group, int n, const auto &value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>)
            publish(mqtt::channelTopic(m_prefix, group, n), mqtt::switchWord(value));
        else {
            publish(mqtt::channelTopic(m_prefix, group, n), value);
            publishTotal(n);
        }
    });
}

void MqttBridge::publishTotal(int channel)
{
    if (!m_counterTotals)
        return;
    // A counter whose text is no number has no total yet.
    const std::optional<std::uint64_t> total = m_session.totals().total(channel);
    std::optional<std::uint64_t> &published = m_totalsPublished[std::size_t(channel)];
    if (!total || published == total)
        return;
    published = total;
    publish(mqtt::totalTopic(m_prefix, channel), std::to_string(*total));
}

// ---- The broker's link ---------------------------------------------------------

void MqttBridge::onStateChanged(const MqttLinkState &state)
{
    // Each try is not worth a line: how it ended is.
    if (state.kind != MqttLinkState::Kind::Connecting)
        note("broker " + m_brokerName + ": " + mqttLinkStateWords(state));
}

// ---- Commands ------------------------------------------------------------------

void MqttBridge::onMessage(const MqttMessage &message)
{
    const auto ignored = [&](const std::string &why) { m_ignored.ignored(why, shownMessage(message)); };
    if (!m_commandsAllowed) {
        // Sent before the broker took our unsubscribing.
        ignored("commands from MQTT are off");
        return;
    }
    if (message.retained) {
        // Kept by the broker from whenever it was sent: acting on it at
        // every connection would switch an output each time.
        ignored("retained; a command counts only when it is sent");
        return;
    }
    const mqtt::CommandRead read = mqtt::readCommand(m_prefix, message.topic, message.payload);
    if (!read.command) {
        ignored(refusalWords(read.refusal));
        return;
    }
    if (!m_session.hasModule()) {
        ignored("no module is connected");
        return;
    }
    take(*read.command, shownMessage(message));
}

std::function<void(WishOutcome)> MqttBridge::outcomeOf(const std::string &shown)
{
    // The session may hold the wish longer than the bridge lives.
    return [bridge = QPointer<MqttBridge>(this), shown](WishOutcome outcome) {
        if (!bridge)
            return;
        switch (outcome) {
        case WishOutcome::Sent:
            bridge->note("command " + shown);
            break;
        case WishOutcome::Replaced:
            bridge->m_ignored.ignored("a newer command for the channel came before the module could take it", shown);
            break;
        case WishOutcome::Dropped:
            bridge->m_ignored.ignored("the module left before it could take it", shown);
            break;
        }
    };
}

void MqttBridge::take(const protocol::Command &command, const std::string &shown)
{
    try {
        m_session.send(command, CommandOrigin::Mqtt, outcomeOf(shown));
    } catch (const std::exception &failure) {
        // The link ended under the command: the record has it, and the
        // failure goes no further than this line.
        note(std::string("the command failed: ") + failure.what());
    }
}

void MqttBridge::note(const std::string &text)
{
    m_session.record().mqtt(text);
}
