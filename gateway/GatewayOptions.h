#pragma once

#include "SettingValues.h"

#include <QString>
#include <QStringList>

#include <vector>

// What the gateway is asked to do: its command line, and the settings file
// --config names.
//
// The file is either one module's keys (the session's long options without
// their dashes, see SessionSettings), or sections: one [module.NAME] for
// each module with that module's keys, an [mqtt] section with the
// broker's keys without their "mqtt-" and a [modbus] section with the Modbus
// listener's keys without their "modbus-" (a module's modbus-unit stays in
// its section) and a [history] section with the history's keys without
// their "history-" (its file as file=). An option on the command line wins
// over the file's key, which is then neither used nor checked; with a file
// of sections, only the broker's and the Modbus listener's options may be given on the
// command line.
//
// --export-history FILE asks for no gateway at all: the history in FILE
// between --from and --to is written to standard output as CSV, and no
// setting is read.
struct GatewayOptions
{
    enum class Action { Run, ShowHelp, ShowVersion, ExportHistory, Fail };

    Action action = Action::Fail;
    // The help text, the version line, or why the options are refused (one
    // line naming the option, or the file, its line and key). The caller
    // prints it and, on a refusal, exits with status 2.
    QString text;

    // One, unnamed, without a file of sections; else one for each section,
    // in the file's order.
    std::vector<GatewayModuleOptions> modules;
    MqttOptions mqtt;
    GatewayModbusOptions modbus;
    GatewayHistoryOptions history;
    // What --export-history asks for, as given: the times are read (and
    // refused) by the export, see historyTime().
    struct Export
    {
        QString file;
        QString from;
        QString to;
        // Empty: every module.
        QString module;
    };
    Export exportHistory;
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
