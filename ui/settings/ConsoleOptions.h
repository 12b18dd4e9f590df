#pragma once

#include <QString>

class QRegularExpression;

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

// Four numbers from 0 to 255 joined by dots, without leading zeros (which
// some tools read as octal), or nothing at all. Typing can be checked
// against it as it goes: every prefix of an address matches partially.
const QRegularExpression &moduleAddressPattern();

// An address as moduleAddressPattern() has it, or empty.
bool isModuleAddress(const QString &text);

// Empty when the folder can take the log, else why not, in a few words.
// An empty path (no log) is fine.
QString logFolderProblem(const QString &path);

// Whether the Port or Interval field takes the text: the console's own
// integer conversion accepts it.
bool isIntegerText(const QString &text);

// The folder as the log will use it: absolute and clean. Empty stays empty.
QString absoluteFolder(const QString &path);
