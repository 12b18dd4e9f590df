#pragma once

#include <QLatin1String>
#include <QString>

#include <array>
#include <optional>
#include <span>

// The settings a module session runs with, declared once: each with its
// name, default, help and check. The faces take them from here: the
// console's command line, the settings it keeps between runs and its
// Settings dialog; the gateway's command line and configuration file.
struct SessionSetting
{
    enum class Id {
        Port,
        Interval,
        Poll,
        ModuleAddress,
        Log,
        PasswordFile,
        MqttBroker,
        MqttPrefix,
        MqttUser,
        MqttPasswordFile,
        MqttTlsCa,
        MqttCommands,
        MqttDiscovery,
        ModbusListen,
        ModbusWrites,
        ModbusClients,
        ModbusUnit,
    };
    // The programs that take it.
    enum Face : unsigned { Console = 1U, Gateway = 2U, Both = Console | Gateway };

    Id id;
    unsigned faces;
    // The long option without its dashes, and the gateway's configuration key.
    QLatin1String name;
    // Where the console keeps it between runs; empty: never kept.
    QLatin1String storedKey;
    // What --help calls its value; empty for a flag, which takes none on the
    // command line and true or false (yes or no) in a configuration file.
    QLatin1String valueName;
    // The value when nothing gives one; empty where empty means "none".
    QLatin1String fallback;
    // What it does, for --help and the field's tool tip; the default follows
    // where there is one.
    QLatin1String help;
    // Its field in the Settings dialog, empty when it has none: the label
    // (with its mnemonic) and what the field shows while empty.
    QLatin1String label;
    QLatin1String placeholder;
    // Empty when the text can be the value; else why not, in a few words.
    QString (*problem)(const QString &text);
    // Whether the window's field, and so the settings the console keeps,
    // holds the text. The Port and Interval fields take any integer the
    // console's conversion reads; an option must give a value that works.
    bool (*fieldTakes)(const QString &text);
    // The text as the session uses it (a folder made absolute).
    QString (*usable)(const QString &text);

    bool isFlag() const { return valueName.isEmpty(); }

    // The help text, the default named.
    QString describe() const;
    // "--port '70000': not a port from 1 to 65535" (one line, whatever the
    // text holds), or empty when the text can be the value.
    QString refusal(const QString &text) const;
    // The label without its mnemonic and colon: "Module address".
    QString fieldName() const;
};

// Every setting, in the order --help lists them.
std::span<const SessionSetting> sessionSettings();
const SessionSetting &sessionSetting(SessionSetting::Id id);

// The groups --poll names (outputs, inputs, counters: whether each is
// named, in that order), or nothing when it names anything else.
std::optional<std::array<bool, 3>> pollGroups(const QString &text);

// A flag's value in a configuration file: true, yes, false or no; nothing
// for any other text.
std::optional<bool> flagValue(const QString &text);

// What the text shows of a value in one line: line ends as "\n".
QString oneLine(const QString &text);
