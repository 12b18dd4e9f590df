#pragma once

#include "SettingValues.h"

#include <QLatin1String>
#include <QString>

#include <array>
#include <optional>
#include <span>
#include <variant>

// The values a program's settings land in; null where it has none of that
// concern at hand (a module's section has no broker).
struct SettingTargets
{
    GatewayModuleOptions *module = nullptr;
    GatewayMqttOptions *broker = nullptr;
    GatewayModbusOptions *modbusListener = nullptr;
    GatewayHistoryOptions *history = nullptr;
};

// The settings the programs run with, declared once: one row for each,
// saying everything about it (its name and keys, its value's name and
// default, its help and field, its check, whom it concerns and where its
// value lands). The programs read the rows, never a setting by hand: the
// console's command line, the settings it keeps between runs and its
// Settings dialog; the gateway's command line and settings file.
struct SessionSetting
{
    // In the order --help lists them; each is its row's place in the table.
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
        History,
        HistoryDays,
        HistorySize,
        // No setting: how many there are.
        Count
    };
    // The programs that take it.
    enum Face : unsigned { Console = 1U, Gateway = 2U, Both = Console | Gateway };
    // Whom it concerns: a module (each of the gateway's has its own), the
    // one broker, the one Modbus TCP listener, or the one history. In that
    // order, the alternatives of Landing.
    enum class Concern { Module, Broker, ModbusListener, History };

    // Where a value lands in the values of its concern: the text checked and
    // made usable, and where it was given ("--port", or the settings file,
    // its line and key).
    template <class Values>
    using Lands = void (*)(Values &values, const QString &value, const QString &origin);
    using Landing = std::variant<Lands<GatewayModuleOptions>, Lands<GatewayMqttOptions>, Lands<GatewayModbusOptions>,
                                 Lands<GatewayHistoryOptions>>;

    Id id = Id::Count;
    unsigned faces = Both;
    // The long option without its dashes, and the key of the gateway's
    // settings file outside any section and in a module's.
    QLatin1String name = {};
    // Its key in the section of its concern in the gateway's settings file
    // ([mqtt], [modbus], [history]); empty: the name.
    QLatin1String sectionKey = {};
    // Its default in a file of sections, when not the one below: said by the
    // --config help.
    QLatin1String sectionFallback = {};
    // Where the console keeps it between runs; empty: never kept.
    QLatin1String storedKey = {};
    // What --help calls its value; empty for a flag, which takes none on the
    // command line and true or false (yes or no) in a configuration file.
    QLatin1String valueName = {};
    // The value when nothing gives one; empty where empty means "none".
    QLatin1String fallback = {};
    // What it does, for --help and the field's tool tip; the default follows
    // where there is one.
    QLatin1String help = {};
    // Its field in the Settings dialog, empty when it has none: the label
    // (with its mnemonic) and what the field shows while empty.
    QLatin1String label = {};
    QLatin1String placeholder = {};
    // Empty when the text can be the value; else why not, in a few words.
    QString (*problem)(const QString &text) = nullptr;
    // Whether the window's field, and so the settings the console keeps,
    // holds the text. The Port and Interval fields take any integer the
    // console's conversion reads; an option must give a value that works.
    bool (*fieldTakes)(const QString &text) = &anyText;
    // The text as the session uses it (a folder made absolute).
    QString (*usable)(const QString &text) = &asGiven;
    // Where its value lands, and so whom it concerns.
    Landing lands;
    // Where the console's command line puts it for the run; null for a
    // setting the console takes no option for.
    Lands<ConsoleRunOptions> runLands = nullptr;
    // Where the console keeps it between runs with the MQTT bridge's other
    // options (under storedKey), if it does: a text or a flag. Such a
    // setting has its field in the Settings dialog's MQTT group: a line for
    // a text, a check box for a flag, named so.
    std::variant<std::monostate, QString MqttOptions::*, bool MqttOptions::*> kept = {};
    QLatin1String fieldObject = {};
    // Whether the field's text is taken without the blanks around it.
    bool fieldTrimmed = false;

    static bool anyText(const QString &text);
    static QString asGiven(const QString &text);

    bool isFlag() const { return valueName.isEmpty(); }
    Concern concern() const { return Concern(lands.index()); }
    // The key in the section of its concern.
    QString keyInSection() const { return sectionKey.isEmpty() ? QString(name) : QString(sectionKey); }

    // The help text, the default named.
    QString describe() const;
    // "--port '70000': not a port from 1 to 65535" (one line, whatever the
    // text holds), or empty when the text can be the value.
    QString refusal(const QString &text) const;
    // The label without its mnemonic and colon: "Module address".
    QString fieldName() const;
    // Puts the value (checked, and made usable) where it lands, in the
    // values of its concern, which must be there.
    void land(const SettingTargets &targets, const QString &value, const QString &origin) const;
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
