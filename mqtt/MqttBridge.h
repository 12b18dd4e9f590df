#pragma once

#include "CommandWishes.h"
#include "IgnoredMessages.h"
#include "ModuleState.h"
#include "MqttClient.h"
#include "MqttTopics.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ModuleSession;

// The module session published to an MQTT broker, and, when allowed,
// commands taken from it: a thin binding of the session, on the session's
// thread and event loop. The topics are those of MqttTopics.h under the
// prefix.
//
// Every value is published retained, when it is first known and on every
// change (the session's stateChanged()), never for a poll that changed
// nothing; the whole known state again whenever the broker is reached anew.
// A counter's total, when asked for, goes right after the counter's value
// whenever the value changed it (a counter back at 0 leaves it as it was).
// P/status is "online" once connected, "offline" on stop(), and "offline"
// as the last will when the process dies or its network goes.
//
// Commands are off unless allowed: anyone who may publish to the broker
// could then switch the module's outputs. They go to the session as wishes
// (ModuleSession::send from CommandOrigin::Mqtt): for each output and each counter only the
// newest waits while the module cannot take it yet. Each command as it goes
// to the module is a line of the session's traffic record, and so of its
// audit log, before the command itself; messages ignored (with why, a
// command replaced by a newer one among them) are summed up per reason
// (IgnoredMessages), so a flood of them costs a few lines.
//
// Neither the module's password nor the broker's is published or recorded.
class MqttBridge : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        MqttBrokerSettings broker;
        std::string prefix;
        bool commandsAllowed = false;
        // Home Assistant's discovery topics (MqttDiscovery.h), published
        // retained on every connection, before the state; without it, the
        // same topics cleared (empty retained messages).
        bool discovery = false;
        // Each counter's total (the session's CounterTotals) on
        // P/counter/N/total, retained, whenever it is known: on each change,
        // and as the rest of the state on every connection; with discovery,
        // announced as sensors that count up (and cleared with the rest
        // without it). Off, the bridge publishes and clears nothing of them,
        // as a bridge made before the totals did; forSession(), the
        // programs' way, turns it on.
        bool counterTotals = false;
    };

    // The session must outlive the bridge. Throws std::invalid_argument for
    // a prefix that is no topic (see mqtt::isPrefix).
    MqttBridge(ModuleSession &session, Settings settings, QObject *parent = nullptr);
    // The one way the programs bridge a session that listens: an empty
    // prefix is the default that names the port it listens on
    // (mqtt::defaultPrefix); the counters' totals are published. Null for a prefix that is no topic, which the
    // settings refuse before it comes here. Not started: the caller hears
    // client() first.
    static std::unique_ptr<MqttBridge> forSession(ModuleSession &session, Settings settings);
    // Stops as stop() does.
    ~MqttBridge() override;

    void start();
    // Publishes "offline", disconnects, waiting until the deadline at most
    // for both to leave, and stops trying.
    void stop(QDeadlineTimer deadline = QDeadlineTimer(MqttClient::kStopBound));

    void setCommandsAllowed(bool allowed);
    const std::string &prefix() const { return m_prefix; }

    // The broker's link, its state and its counts.
    const MqttClient &client() const { return m_client; }

private:
    void publishEverything();
    void publishChanges(const ModuleState &changed);
    // The total, when known and not yet published as it stands.
    void publishTotal(int channel);
    void publishModule(bool connected);
    void publish(const std::string &topic, std::string_view payload);
    void onStateChanged(const MqttLinkState &state);
    void onMessage(const MqttMessage &message);
    void take(const protocol::Command &command, const std::string &shown);
    void note(const std::string &text);
    // What becomes of the wish a message made.
    std::function<void(WishOutcome)> outcomeOf(const std::string &shown);

    ModuleSession &m_session;
    std::string m_prefix;
    bool m_commandsAllowed = false;
    bool m_discovery = false;
    bool m_counterTotals = false;
    // The totals as last handed to the link, so that a value that leaves its
    // total as it was publishes only itself; forgotten with each connection.
    std::array<std::optional<std::uint64_t>, ModuleState::kChannels> m_totalsPublished{};
    // host:port, for the record's lines.
    std::string m_brokerName;
    IgnoredMessages m_ignored{[this](const std::string &line) { note(line); }};
    MqttClient m_client;
};
