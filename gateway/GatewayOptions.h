#pragma once

#include <QString>
#include <QStringList>

// What the gateway is asked to do: its command line, and the settings file
// --config names, whose keys are the session's long options without their
// dashes (see SessionSettings). An option on the command line wins over the
// file's key, which is then neither used nor checked.
struct GatewayOptions
{
    enum class Action { Run, ShowHelp, ShowVersion, Fail };

    Action action = Action::Fail;
    // The help text, the version line, or why the options are refused (one
    // line naming the option, or the file and its key). The caller prints
    // it and, on a refusal, exits with status 2.
    QString text;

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
    // "--password-file", or the settings file and its key.
    QString passwordFile;
    QString passwordFileOrigin;
    // One JSON object a line on standard output for every event.
    bool watch = false;

    // The MQTT bridge; an empty broker: none.
    QString mqttBroker;
    // Empty: mirad/<the port listened on>.
    QString mqttPrefix;
    QString mqttUser;
    // As passwordFile, for the broker's password.
    QString mqttPasswordFile;
    QString mqttPasswordFileOrigin;
    // Not empty: TLS.
    QString mqttTlsCa;
    bool mqttCommands = false;
    bool mqttDiscovery = false;
};

// arguments: as from QCoreApplication::arguments(), the program first.
GatewayOptions parseGatewayOptions(const QStringList &arguments);
