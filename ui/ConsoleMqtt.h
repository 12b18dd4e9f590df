#pragma once

#include "SettingValues.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class BrokerPasswordStore;
class MqttBridge;
class QInputDialog;
class Tmirad_ascii_server;

// The console's session bridged to an MQTT broker (MqttBridge), as the
// Settings dialog sets it up.
//
// The bridge runs while the session listens, with a broker set: it starts
// when the session listens and stops (publishing "offline") when listening
// stops, once the broker has answered what it was just sent (the module's
// leaving), for at most MqttClient::kStopBound. The topics' default prefix names the port listened on, and a
// console that does not listen has no module to publish. It is made anew
// whenever the options or the password change.
//
// The broker's password is kept in the password store (the desktop's
// keyring), never in the settings. At start, with a broker and a user set,
// the store is asked; when it gives nothing (none kept, or no keyring runs)
// a small dialog asks the operator before the bridge starts. Cancel starts
// it without a password, which the broker may refuse: the statistics then
// say so. Where the store cannot keep it, the password lives in memory for
// this run only.
class ConsoleMqtt : public QObject
{
    Q_OBJECT

public:
    // What the store may do with the password now, as the settings are
    // kept: keep it; forget it (keeping was switched off); or nothing at
    // all (no settings are read or stored in this run).
    enum class Keeping { Keep, Forget, LeaveAlone };
    using KeepingNow = std::function<Keeping()>;

    // The window must outlive this object.
    ConsoleMqtt(Tmirad_ascii_server &window, const MqttOptions &options, std::unique_ptr<BrokerPasswordStore> store,
                KeepingNow keeping, QObject *parent = nullptr);
    ~ConsoleMqtt() override;

    // Finds the password (from the store, or by asking), then bridges
    // whenever the session listens.
    void start();

    // The options and the password as the Settings dialog gave them; the
    // password goes to the store (or is forgotten there when empty), as
    // keeping allows.
    void apply(const MqttOptions &options, const QString &password);

    // The password as this run knows it, for the Settings dialog.
    QString password() const { return m_password; }
    // The bridge while it runs; null otherwise.
    const MqttBridge *bridge() const { return m_bridge.get(); }

private:
    void passwordRead(std::optional<QString> password);
    void askPassword();
    void passwordKnown(const QString &password);
    // Keeps the password for the account, or forgets it, as keeping allows.
    void keep(const QString &account, const QString &password);
    void remake();
    // Listening stopped: the bridge stops once the broker has answered.
    void retire();
    void stopRetiredWhenAnswered();
    void stopRetired();
    void drop();
    QString account() const;
    // The broker set, as the statistics name it; empty: none.
    QString brokerShown() const;
    bool needsPassword() const { return m_options.isOn() && !m_options.user.isEmpty(); }

    Tmirad_ascii_server &m_window;
    MqttOptions m_options;
    std::unique_ptr<BrokerPasswordStore> m_store;
    KeepingNow m_keeping;
    QString m_password;
    // Until the store has answered, or the operator: no bridge yet.
    bool m_passwordKnown = false;
    QPointer<QInputDialog> m_asking;
    std::unique_ptr<MqttBridge> m_bridge;
    // Stopped once the broker has answered every message it was sent, or at
    // the deadline. A link closed with the broker's answers still unread is
    // reset by the system, and the broker may then drop the DISCONNECT
    // behind our own "offline" and publish the last will as a second one.
    std::unique_ptr<MqttBridge> m_retired;
    QDeadlineTimer m_retiredDeadline;
    QTimer m_retiredCheck;
};
