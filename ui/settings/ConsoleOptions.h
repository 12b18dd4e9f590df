#pragma once

#include "SettingChecks.h"

#include <QString>

// What the Settings dialog edits: where a module may connect from, where the
// log goes, and whether the console keeps its settings between runs.
struct ConsoleOptions
{
    // An IPv4 address in dotted decimal; empty: a module may connect from
    // any address.
    QString moduleAddress;
    // An existing folder, absolute; empty: no log.
    QString logFolder;
    bool keepSettings = true;

    bool operator==(const ConsoleOptions &) const = default;
};
