#pragma once

#include "SettingChecks.h"
#include "SettingValues.h"

#include <QString>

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
