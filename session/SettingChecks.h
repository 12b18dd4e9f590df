#pragma once

#include <QString>

#include <optional>

class QRegularExpression;

// The checks a value of the session's settings passes, wherever it comes
// from: the command line, a configuration file, the settings kept between
// runs, or a field the operator types into.

// Four numbers from 0 to 255 joined by dots, without leading zeros (which
// some tools read as octal), or nothing at all. Typing can be checked
// against it as it goes: every prefix of an address matches partially.
const QRegularExpression &moduleAddressPattern();

// An address as moduleAddressPattern() has it, or empty.
bool isModuleAddress(const QString &text);

// Empty when the folder can take the log, else why not, in a few words.
// An empty path (no log) is fine.
QString logFolderProblem(const QString &path);

// The folder as the log will use it: absolute and clean. Empty stays empty.
QString absoluteFolder(const QString &path);

// Whether the Port or Interval field takes the text: the console's own
// integer conversion accepts it.
bool isIntegerText(const QString &text);

// Empty when the text is an integer (as the fields read it) from lowest to
// highest; else why not, naming what the number is, such as "not a port
// from 1 to 65535". Without highest there is no upper bound.
QString numberProblem(const QString &text, const QString &what, int lowest, std::optional<int> highest = {});
