#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

struct MqttBrokerSettings;

// The typed values the settings land in, one for each concern a setting may
// have: a module, the broker all the modules are published to, the Modbus
// TCP listener all the modules answer on, the history all the modules are
// recorded in; and the console's own: what its command line gives for a
// run, and what it keeps between runs.
// Each setting's row says which member its value goes to (see
// SessionSettings).

// One module the gateway serves, and how.
struct GatewayModuleOptions
{
    // Empty for a gateway of one module; else the NAME of its
    // [module.NAME] section, which also names its handed-over socket
    // (FileDescriptorName=), its default topic prefix and its lines.
    QString name;

    // The values the session runs with, checked; the table's defaults where
    // nothing gave one. The port is used when no socket is handed over.
    int port = 0;
    int interval = 0;
    bool pollOutputs = false;
    bool pollInputs = false;
    bool pollCounters = false;
    // Empty: a module may connect from any address.
    QString moduleAddress;
    // Absolute; empty: no log.
    QString logFolder;
    // The module's password is the file's first line; empty: no file, the
    // empty password. Where it was named, for a refusal of the file:
    // "--password-file", or the settings file, its line and key.
    QString passwordFile;
    QString passwordFileOrigin;
    // Empty: mirad/<host>/NAME, or for a gateway of one module
    // mirad/<host>/<the port listened on> (mqtt::defaultPrefix).
    QString mqttPrefix;
    // The Modbus unit id it answers at, 1 to 247; 0: none given.
    int modbusUnit = 0;

    // The same module run the same way: every value but where the password
    // file was named.
    bool sameSettings(const GatewayModuleOptions &other) const;
    bool operator==(const GatewayModuleOptions &) const = default;
};

// The broker the modules are published to, and how: the gateway's [mqtt]
// section and options, the console's MQTT bridge as the Settings dialog
// edits it and its settings keep it (without the password file: the
// desktop's keyring keeps the console's password, see BrokerPasswordStore).
struct MqttOptions
{
    // host[:port]; empty: MQTT off.
    QString broker;
    // The console's one module's topics' prefix; empty: mirad/<host>/<port
    // listened on>. Each of the gateway's modules has its own
    // (GatewayModuleOptions::mqttPrefix).
    QString prefix;
    // Empty: anonymously.
    QString user;
    // Not empty: TLS, the broker checked against this certificate authority.
    QString tlsCa;
    bool commands = false;
    bool discovery = false;
    // The broker's password is the file's first line; empty: none. Where it
    // was named, as a module's passwordFile.
    QString passwordFile;
    QString passwordFileOrigin;
    // Empty: one made up for each connection.
    QString clientId;

    bool isOn() const { return !broker.isEmpty(); }
    // Where the broker is and how to log in, the password given only with a
    // user; none when MQTT is off (or the address is none, which the
    // settings refuse before it comes here).
    std::optional<MqttBrokerSettings> brokerSettings(std::string password) const;
    // The same broker used the same way: every value but where the password
    // file was named.
    bool sameSettings(const MqttOptions &other) const;
    bool operator==(const MqttOptions &) const = default;
};

// The one Modbus TCP listener all the modules answer on.
struct GatewayModbusOptions
{
    bool listen = false;
    // Numeric; empty: every address, IPv4 and IPv6.
    QString address;
    int port = 0;
    bool writes = false;
    // Empty: any client.
    QStringList clients;

    bool operator==(const GatewayModbusOptions &) const = default;
};

// The one history file all the modules are recorded in, each row naming
// its module.
struct GatewayHistoryOptions
{
    // Absolute; empty: no history.
    QString file;
    // The oldest rows go first once they are older than this, or once the
    // file would take more than maxBytes.
    int days = 0;
    qint64 maxBytes = 0;

    bool operator==(const GatewayHistoryOptions &) const = default;
};

// What the console's command line gives for one run, which wins over the
// settings it keeps; nothing where no option gave it.
struct ConsoleRunOptions
{
    // Texts as the Port and Interval fields take them.
    std::optional<QString> port;
    std::optional<QString> interval;
    // Empty means any address; see ConsoleOptions.
    std::optional<QString> moduleAddress;
    // Absolute; empty means no log.
    std::optional<QString> logFolder;
    bool pollOutputs = false;
    bool pollInputs = false;
    bool pollCounters = false;
};

// What the Settings dialog edits: where a module may connect from, where the
// log goes, the MQTT bridge, whether the console keeps its settings between
// runs, and where the history goes.
struct ConsoleOptions
{
    // An IPv4 address in dotted decimal; empty: a module may connect from
    // any address.
    QString moduleAddress;
    // An existing folder, absolute; empty: no log.
    QString logFolder;
    bool keepSettings = true;
    MqttOptions mqtt;
    // A file in an existing folder, absolute; empty: beside the audit log
    // when there is one, else in the console's data folder (see
    // ConsoleHistory).
    QString historyFile;

    bool operator==(const ConsoleOptions &) const = default;
};

// What the console keeps between runs: the Port and Interval fields' texts
// (nothing where the window's own stand) and the Settings dialog's options.
// Each setting's row says where it is kept, if it is.
struct ConsoleKept
{
    std::optional<QString> port;
    std::optional<QString> interval;
    ConsoleOptions options;
};
