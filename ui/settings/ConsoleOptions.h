#pragma once

#include "SettingChecks.h"

#include <QString>

// The console's MQTT bridge as the Settings dialog edits it and the settings
// keep it. Never the password: the desktop's keyring keeps that (see
// BrokerPasswordStore).
struct MqttOptions
{
    // host[:port]; empty: MQTT off.
    QString broker;
    // Empty: mirad/<host>/<port listened on>.
    QString prefix;
    // Empty: anonymously.
    QString user;
    // Not empty: TLS, the broker checked against this certificate authority.
    QString tlsCa;
    bool commands = false;
    bool discovery = false;

    bool isOn() const { return !broker.isEmpty(); }
    bool operator==(const MqttOptions &) const = default;
};

// What the Settings dialog edits: where a module may connect from, where the
// log goes, the MQTT bridge, and whether the console keeps its settings
// between runs.
struct ConsoleOptions
{
    // An IPv4 address in dotted decimal; empty: a module may connect from
    // any address.
    QString moduleAddress;
    // An existing folder, absolute; empty: no log.
    QString logFolder;
    bool keepSettings = true;
    MqttOptions mqtt;

    bool operator==(const ConsoleOptions &) const = default;
};
