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
    MqttOptions *broker = nullptr;
    GatewayModbusOptions *modbusListener = nullptr;
    GatewayHistoryOptions *history = nullptr;
};

// The settings the programs run with, declared once: one row for each,
// saying everything about it (its name and keys, its value's name and
// default, its help and field, its check, whom it concerns and where its
// value lands). The programs read the rows, never a setting by hand: the
// console's command line, the settings it keeps between runs and its
// Settings dialog; the gateway's command line and settings file. A row is
// named by its option's name alone, inside the table, where the build
// checks that a row of that name is there.
struct SessionSetting
{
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
    using Landing = std::variant<Lands<GatewayModuleOptions>, Lands<MqttOptions>, Lands<GatewayModbusOptions>,
                                 Lands<GatewayHistoryOptions>>;
    // Where the console keeps a value between runs.
    template <class Value>
    using Kept = Value &(*)(ConsoleKept &kept);
    // What the Settings dialog puts beside a setting's field.
    enum class Beside {
        Nothing,
        // A Browse button, for a folder or a file (of the kinds browseFilter says).
        FolderButton,
        FileButton,
        // A Browse button for a file that may not be there yet, which the
        // program makes (or goes on with, if it is).
        NewFileButton,
        // The broker's password, which no setting holds (see BrokerPasswordStore).
        Password
    };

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
    // What the console's command line gave for the run, for a setting the
    // console also keeps: it wins over the kept value for the run, and is
    // not stored. Null where the run's value is no kept one.
    std::optional<QString> (*runGiven)(const ConsoleRunOptions &run) = nullptr;
    // Where the console keeps it between runs (under storedKey), if it
    // does: a text of the window's own fields (nothing while the window's
    // own text stands), a text or a flag of the Settings dialog's. Such a
    // setting of the dialog's has its field there, named fieldObject: a
    // line for a text, a check box for a flag, in the group of that title
    // (empty: above the groups), in the rows' order.
    std::variant<std::monostate, Kept<std::optional<QString>>, Kept<QString>, Kept<bool>> kept = {};
    QLatin1String fieldObject = {};
    QLatin1String fieldGroup = {};
    Beside beside = Beside::Nothing;
    // What the file button offers, as QFileDialog's filter.
    QLatin1String browseFilter = {};
    // Whether the field's text is taken without the blanks around it.
    bool fieldTrimmed = false;
    // A kept text the field would not take is never read as the default
    // when this says what the field takes, and what becomes of it until the
    // operator has set it anew (a box tells both); else such a text is
    // ignored.
    QLatin1String keptFailsClosed = {};

    // A setting that means nothing without another: that one's name, and
    // why, for the refusal of one given without it.
    QLatin1String onlyWith = {};
    QLatin1String onlyWithWhy = {};
    // Two modules of one gateway that may not share the value: what they
    // share, as "port 8080", or empty.
    QString (*clash)(const GatewayModuleOptions &one, const GatewayModuleOptions &other) = nullptr;
    // With sockets handed over each module takes its own by name: the
    // values then clash only where both modules give them.
    bool handedSocketsDecide = false;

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
// The one named so; null for a name with no row.
const SessionSetting *sessionSetting(QLatin1String name);

// The groups --poll names (outputs, inputs, counters: whether each is
// named, in that order), or nothing when it names anything else.
std::optional<std::array<bool, 3>> pollGroups(const QString &text);

// A flag's value in a configuration file: true, yes, false or no; nothing
// for any other text.
std::optional<bool> flagValue(const QString &text);

// What the text shows of a value in one line: line ends as "\n".
QString oneLine(const QString &text);
