#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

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

// Empty when a history can be kept in the file, as far as the name says:
// the folder it names is there, and the file, if there, is a file. Whether
// it can be written, and by whom, its store says as it opens it. An empty
// path (no history) is fine.
QString historyFileProblem(const QString &path);

// The file as the history uses it: absolute and clean. Empty stays empty.
QString absoluteFile(const QString &path);

// A size in bytes written as the settings take it: digits, then K, M, G or
// T for that many times 1024 (512M, 2G), or nothing for bytes; nothing when
// it is none, or too large for 64 bits.
std::optional<qint64> byteSize(const QString &text);

// Whether the Port or Interval field takes the text: the console's own
// integer conversion accepts it.
bool isIntegerText(const QString &text);

// Empty when the text is an integer (as the fields read it) from lowest to
// highest; else why not, naming what the number is, such as "not a port
// from 1 to 65535". Without highest there is no upper bound.
QString numberProblem(const QString &text, const QString &what, int lowest, std::optional<int> highest = {});

// An IPv4 or IPv6 address in numbers ("10.0.0.5", "::1"): no name, which
// would have to be looked up.
bool isNumericAddress(const QString &text);

// Where a listener listens: ADDR:PORT, ADDR being "*" for every address
// (IPv4 and IPv6), an IPv4 address, or an IPv6 one in brackets; the port 0
// to 65535, 0 being the system's choice.
struct ListenAddress
{
    // Empty: every address.
    std::string address;
    int port = 0;
};
std::optional<ListenAddress> listenAddress(const QString &text);

// Numeric addresses joined by commas, as isNumericAddress has them; nothing
// when any is not one.
std::optional<QStringList> addressList(const QString &text);
