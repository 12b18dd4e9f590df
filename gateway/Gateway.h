#pragma once

#include "ModuleSession.h"

#include <QObject>

#include <cstdio>
#include <memory>
#include <string>

struct GatewayOptions;
class MqttBridge;
struct MqttLinkState;
class WatchFeed;

namespace devicelink {
struct ListenSockets;
}

// The module session without a window: bound to the gateway's options as
// the window binds it to its controls. What the window shows in a box goes
// to standard error as one line (and into the record, so the audit log has
// it too), and the gateway goes on serving; with --watch, what happens goes
// to standard output as JSON lines (WatchFeed).
//
// With a broker in the options the session is also bridged to MQTT
// (MqttBridge): each change of the broker link's state is one line on
// standard error (a retry that fails as the one before did is not a change) and
// with --watch an "mqtt" line.
class Gateway : public QObject
{
    Q_OBJECT

public:
    // The name each line on standard error begins with.
    static constexpr const char *kProgram = "mirad-ascii-gateway";
    // The socket the service manager hands over is taken by this name; a
    // single socket of any other name (systemd-socket-activate names none)
    // is taken too.
    static constexpr const char *kSocketName = "module";

    // The broker's password goes to the broker alone.
    Gateway(const GatewayOptions &options, std::string password, std::string mqttPassword = {},
            QObject *parent = nullptr);
    ~Gateway() override;

    // Listens on the socket handed over, when there is one, else on the
    // options' port, and starts the MQTT bridge, if any. Empty when
    // listening, else why not, in one line.
    std::string start(const devicelink::ListenSockets &handed);

    // Closes the module's link and stops listening; the record and the log
    // get their closing lines. The MQTT bridge then publishes "offline"
    // and leaves the broker.
    void stop();

    ModuleSession &session() { return m_session; }

private:
    void report(const SessionFailure &failure);
    // The text, told where an error box's would be; returned for the caller.
    std::string fail(const std::string &text);
    void startMqtt();
    void onMqttState(const MqttLinkState &state);

    std::string m_password;
    ModuleSession m_session;
    std::unique_ptr<WatchFeed> m_watch;
    int m_port = 0;

    // The bridge's settings until start() knows the port for the default prefix.
    struct Mqtt;
    std::unique_ptr<Mqtt> m_mqtt;
    std::unique_ptr<MqttBridge> m_bridge;
};

// Writes "mirad-ascii-gateway: <text>" and a line end to standard error.
void printProblem(const std::string &text);
