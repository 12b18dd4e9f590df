#pragma once

#include <QString>
#include <QStringList>

#include <vector>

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
};

// The one broker all the modules are published to.
struct GatewayMqttOptions
{
    // Empty: no MQTT.
    QString broker;
    QString user;
    // As a module's passwordFile, for the broker's password.
    QString passwordFile;
    QString passwordFileOrigin;
    // Not empty: TLS.
    QString tlsCa;
    bool commands = false;
    bool discovery = false;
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

// What the gateway is asked to do: its command line, and the settings file
// --config names.
//
// The file is either one module's keys (the session's long options without
// their dashes, see SessionSettings), or sections: one [module.NAME] for
// each module with that module's keys, an [mqtt] section with the
// broker's keys without their "mqtt-" and a [modbus] section with the Modbus
// listener's keys without their "modbus-" (a module's modbus-unit stays in
// its section). An option on the command line wins
// over the file's key, which is then neither used nor checked; with a file
// of sections, only the broker's and the Modbus listener's options may be given on the
// command line.
struct GatewayOptions
{
    enum class Action { Run, ShowHelp, ShowVersion, Fail };

    Action action = Action::Fail;
    // The help text, the version line, or why the options are refused (one
    // line naming the option, or the file, its line and key). The caller
    // prints it and, on a refusal, exits with status 2.
    QString text;

    // One, unnamed, without a file of sections; else one for each section,
    // in the file's order.
    std::vector<GatewayModuleOptions> modules;
    GatewayMqttOptions mqtt;
    GatewayModbusOptions modbus;
    // One JSON object a line on standard output for every event.
    bool watch = false;
    // The settings file read, which SIGHUP reads again; empty: none.
    QString settingsFile;
};

// arguments: as from QCoreApplication::arguments(), the program first.
// socketsHandedOver: the service manager handed listening sockets over, which
// are taken by name, so the modules' port settings do not say where they
// listen and two of them may give the same one.
GatewayOptions parseGatewayOptions(const QStringList &arguments, bool socketsHandedOver = false);
