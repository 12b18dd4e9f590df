/*
 * Holds the table of a session's settings and the functions its rows are made of: checks that say
 * what is wrong with a text, and landing functions that store a text in an options member. A
 * caller takes a row from sessionSettings() or sessionSetting(), asks refusal() about the text
 * and, when that comes back empty, gives it to land(), which picks the target by the row's
 * concern. The order matters, because landing functions convert without reporting errors, and
 * polledGroups() dereferences a result that the check has to have vouched for. The rows are
 * constants fixed at build time, so the functions share no changing state.
 */
#include "SessionSettings.h"

#include "SettingChecks.h"

#include "MqttBrokerSettings.h"
#include "MqttTopics.h"
#include "SecretFile.h"

#include "IntConversion.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <string_view>
#include <type_traits>

namespace {

// A TCP port has sixteen bits, so 65535 is the highest. 0 is kept out because listening on it
// would ask the system for whichever port is free.
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

QString portProblem(const QString &text)
{
    // Only ports that work: the Port field's low 16 bits are the window's,
    // not something to ask for on purpose.
    return numberProblem(text, QStringLiteral("port"), kLowestPort, kHighestPort);
}

// Just a lower bound is passed, so the upper one is whatever numberProblem() takes by default.
QString intervalProblem(const QString &text)
{
    // The Interval field's stop at 0 and below likewise: 0 stops.
    return numberProblem(text, QStringLiteral("number of milliseconds"), 0);
}

// Checks the list as a whole first and looks for the culprit only after that fails, so the message
// can name one group: "outputs,valves" is refused over 'valves'. When several are unknown, the
// first is named.
QString pollProblem(const QString &text)
{
    if (pollGroups(text))
        return {};
    const QStringList groups = text.split(QLatin1Char(','));
    // The search cannot come back empty-handed, which is why its result is dereferenced without a
    // test: pollGroups() refuses a list only for a piece that is no group, and that piece fails
    // alone too. An empty text splits into one empty piece and is named as ''.
    const auto unknown = std::find_if(groups.begin(), groups.end(), [](const QString &group) {
        return !pollGroups(group);
    });
    return QStringLiteral("'%1' is none of outputs, inputs, counters").arg(*unknown);
}

QString moduleAddressProblem(const QString &text)
{
    if (isModuleAddress(text))
        return {};
    return QStringLiteral("not an IPv4 address such as 192.168.0.10 (four numbers from 0 to 255, no leading "
                          "zeros), nor empty for any address");
}

QString mqttBrokerProblem(const QString &text)
{
    // The port's default (plain or TLS) does not change whether it is one.
    if (parseBrokerAddress(text.toStdString(), false))
        return {};
    return QStringLiteral("not a broker address such as broker.example or 10.0.0.5:1883 (a host, then a port "
                          "from 1 to 65535 if any)");
}

QString mqttPrefixProblem(const QString &text)
{
    // Bytes that were no UTF-8 reach a QString as U+FFFD: taken, the topic
    // would not be the one asked for.
    if (text.contains(QChar::ReplacementCharacter))
        return QStringLiteral("not UTF-8 text (U+FFFD stands where bytes could not be read)");
    // There is no default case, so a compiler that warns about unhandled enumerators will point
    // here when one is added. NotATopic breaks out to the general message at the end, which is
    // also what a value outside the enumerators would get.
    switch (mqtt::prefixProblem(text.toStdString())) {
    case mqtt::PrefixProblem::None:
        return {};
    case mqtt::PrefixProblem::NotATopic:
        break;
    case mqtt::PrefixProblem::NotText:
        return QStringLiteral("not a topic MQTT can carry: a control character (a line end, U+0085 and the "
                              "like), U+0000 or a non-character");
    case mqtt::PrefixProblem::TooLong:
        // What is measured is the longest topic that can be built on the prefix, not the prefix
        // itself, so a prefix shorter than the limit can still be refused. The message gives both
        // sizes.
        return QStringLiteral("too long: its longest topic would be %1 bytes, more than MQTT's %2")
            .arg(mqtt::longestTopicSize(text.toStdString()))
            .arg(mqtt::kLongestTopic);
    }
    return QStringLiteral("not a topic prefix: one or more levels joined by '/', without '+', '#' or a "
                          "leading '$', not ending in '/'");
}

// A user name that is given has to hold something; anonymous login is asked for by leaving the
// setting out. Other texts pass as they are.
QString mqttUserProblem(const QString &text)
{
    if (!text.isEmpty())
        return {};
    return QStringLiteral("empty");
}

// A CA file decides which broker is believed: another user who could
// change it could stand in for the broker. Read again at every connection.
QString caFileProblem(const QString &path)
{
    // The plain causes are told apart first, so that a mistyped path is answered with "no such
    // file" and not with a remark about owners or modes. QFileInfo follows symbolic links, so a
    // link whose target is gone counts as missing here.
    const QFileInfo file(path);
    if (!file.exists())
        return QStringLiteral("no such file");
    if (!file.isFile())
        return QStringLiteral("not a regular file");
    if (!file.isReadable())
        return QStringLiteral("cannot be read");
    // encodeName() gives the path in the bytes the system's file calls take. OthersMayRead fits a
    // CA certificate, which is public: what matters is who can change it, not who can see it.
    return QString::fromStdString(session::trustedFileProblem(QFile::encodeName(path).toStdString(),
                                                              session::FileTrust::OthersMayRead));
}

QString flagProblem(const QString &text)
{
    // flagValue() compares exactly, so "True", "1" and an empty text are refused as well.
    if (flagValue(text))
        return {};
    return QStringLiteral("neither true nor false (nor yes, no)");
}

QString modbusListenProblem(const QString &text)
{
    if (listenAddress(text))
        return {};
    return QStringLiteral("not ADDR:PORT such as *:502 (every address), 127.0.0.1:502 or [::1]:502, with a "
                          "port from 0 to 65535");
}

QString modbusClientsProblem(const QString &text)
{
    if (addressList(text))
        return {};
    return QStringLiteral("not IPv4 or IPv6 addresses joined by commas, such as 10.0.0.5,10.0.0.6");
}

QString modbusUnitProblem(const QString &text)
{
    // Unit 0 is refused, which leaves 0 free to mean that a module was given no unit; the clash
    // test of the modbus-unit row relies on that.
    return numberProblem(text, QStringLiteral("unit id"), 1, 247);
}

// The most days a history may keep: a century, far past any file's life.
constexpr int kMostHistoryDays = 36500;
// The least a history file may be held to: room for SQLite's write-ahead
// log between checkpoints and a day of a busy module's finest rows.
constexpr qint64 kLeastHistoryBytes = qint64(16) << 20;

QString historyDaysProblem(const QString &text)
{
    return numberProblem(text, QStringLiteral("number of days"), 1, kMostHistoryDays);
}

QString historySizeProblem(const QString &text)
{
    // Two different refusals: a text that is no size at all, and a size below kLeastHistoryBytes.
    // That limit is 16 << 20 = 16,777,216 bytes, so 16777216 passes and 16777215 does not.
    const std::optional<qint64> bytes = byteSize(text);
    if (!bytes)
        return QStringLiteral("not a size such as 512M or 2G (digits, then K, M, G or T, or bytes without)");
    if (*bytes < kLeastHistoryBytes)
        return QStringLiteral("less than 16M, too little for a history");
    return {};
}

// For the rows that name a password file: the name is taken unchecked, so refusal() has nothing to
// say about it, and a file that is missing or held wrongly does not show at this point.
QString noProblem(const QString &)
{
    return {};
}

// Where values land, for the rows: a member of the values of the setting's
// concern, which the member's class says.
template <class Member>
struct MemberOf;
// Takes the type of a member pointer apart: &MqttOptions::broker matches with Values =
// MqttOptions. The general template is declared without a body, so anything but a member pointer
// fails to compile. An inherited member yields the base class that declares it, not the class it
// was named through.
template <class Values, class Type>
struct MemberOf<Type Values::*>
{
    using Of = Values;
};
// Lets text(), number() and the others work out their options class from the member alone, so a
// row names the class once and cannot pair a member with the wrong landing type.
template <auto member>
using ValuesOf = typename MemberOf<decltype(member)>::Of;

// The text as it is.
template <auto member>
constexpr SessionSetting::Lands<ValuesOf<member>> text()
{
    // The + turns the lambda into a plain function pointer, which works because member is a
    // template argument and nothing is captured. An empty text is stored like any other, unlike in
    // number(). The third parameter, where the value was named, is not needed here.
    return +[](ValuesOf<member> &values, const QString &value, const QString &) { values.*member = value; };
}

// An integer, checked already; empty leaves the member as it is.
template <auto member>
constexpr SessionSetting::Lands<ValuesOf<member>> number()
{
    return +[](ValuesOf<member> &values, const QString &value, const QString &) {
        // Skipping the empty text keeps the default that the options member started with;
        // converting it would put some number in its place. Texts that are no integer are for the
        // row's check to stop, as no error is reported from here.
        if (!value.isEmpty())
            values.*member = protocol::StrToInt(value.toStdString());
    };
}

// A flag: true, yes, false or no; not given, false.
template <auto member>
constexpr SessionSetting::Lands<ValuesOf<member>> flag()
{
    return +[](ValuesOf<member> &values, const QString &value, const QString &) {
        // Unlike number(), this writes the member in every case: an empty or unreadable text sets
        // it to false, even if it was true before. For the rows that let clients switch outputs,
        // that means a flag not clearly given stays off.
        values.*member = flagValue(value).value_or(false);
    };
}

// A file's name, and where it was named, for a refusal of the file.
template <auto member, auto origin>
constexpr SessionSetting::Lands<ValuesOf<member>> file()
{
    // Both members are written together, so the origin kept is that of the name kept. They have to
    // belong to the same options class, as the one values object is used for both.
    return +[](ValuesOf<member> &values, const QString &value, const QString &given) {
        values.*member = value;
        values.*origin = given;
    };
}

// The groups --poll names, each of them polled; empty leaves them as they
// are.
template <class Values>
constexpr SessionSetting::Lands<Values> polledGroups()
{
    return +[](Values &values, const QString &value, const QString &) {
        // This test has to come before the dereference below: pollGroups() returns nothing for an
        // empty text, since an empty piece is not a group. For other texts, pollProblem() must
        // have passed first.
        if (value.isEmpty())
            return;
        const auto groups = *pollGroups(value);
        // The indexes follow the order of kGroups in pollGroups(). All three flags are set, so the
        // list replaces earlier choices and does not add to them: "inputs" turns inputs on, and
        // outputs and counters off.
        values.pollOutputs = groups[0];
        values.pollInputs = groups[1];
        values.pollCounters = groups[2];
    };
}

// The yes-or-no form of the check, for the row's fieldTakes. An empty text is not taken here,
// although polledGroups() would let it pass without a change.
bool pollTakes(const QString &text)
{
    return pollGroups(text).has_value();
}

// Besides passing the check, the text must already be in the form absoluteFolder() gives, so what
// a field holds is the very folder that will be used. The row's usable function makes that form
// from other texts.
bool logFolderTakes(const QString &text)
{
    return logFolderProblem(text).isEmpty() && text == absoluteFolder(text);
}

// The same pair of conditions for a file: no problem found, and nothing left for absoluteFile() to
// change.
bool historyFileTakes(const QString &text)
{
    return historyFileProblem(text).isEmpty() && text == absoluteFile(text);
}

// Empty is let through before the check, because a cleared field means MQTT off, while
// mqttBrokerProblem() judges a broker that somebody did name.
bool brokerTakes(const QString &text)
{
    return text.isEmpty() || mqttBrokerProblem(text).isEmpty();
}

// As with the broker, a cleared field is fine and stands for the default prefix that its
// placeholder shows.
bool prefixTakes(const QString &text)
{
    return text.isEmpty() || mqttPrefixProblem(text).isEmpty();
}

using Face = SessionSetting::Face;
using Module = GatewayModuleOptions;
using Broker = MqttOptions;
using Modbus = GatewayModbusOptions;
using History = GatewayHistoryOptions;
using Run = ConsoleRunOptions;

// What the console's command line gave for the run, if anything.
template <auto member>
constexpr auto runGiven()
{
    // Reads a member of the run options back as a copy. In the rows that use it, runLands writes
    // the same member; the two must go on naming the same one, or a value given for the run would
    // be looked up in the wrong place.
    return +[](const ConsoleRunOptions &run) -> std::optional<QString> { return run.*member; };
}

// Where the console keeps a value: a member of what it keeps, reached
// through the members named in turn.
template <auto... members>
constexpr auto keptAt()
{
    // The fold applies the members from left to right: keptAt<&ConsoleKept::options,
    // &ConsoleOptions::mqtt, &MqttOptions::broker> becomes kept.options.mqtt.broker, so they must
    // be named from the outside in. The return type auto & hands out the member itself, not a
    // copy, so one function serves for reading and for writing.
    return +[](ConsoleKept &kept) -> auto & { return (kept .* ... .* members); };
}
template <auto member>
constexpr auto keptOption()
{
    return keptAt<&ConsoleKept::options, member>();
}
template <auto member>
constexpr auto keptMqtt()
{
    return keptAt<&ConsoleKept::options, &ConsoleOptions::mqtt, member>();
}

// In the order --help lists them.
constexpr auto kSettings = std::to_array<SessionSetting>({
    {.faces = Face::Both,
     .name = QLatin1String("port"),
     .storedKey = QLatin1String("connection/port"),
     .valueName = QLatin1String("port"),
     .fallback = QLatin1String("80"),
     .help = QLatin1String("TCP port to listen on, from 1 to 65535."),
     .problem = portProblem,
     .fieldTakes = isIntegerText,
     .lands = number<&Module::port>(),
     .runLands = text<&Run::port>(),
     .runGiven = runGiven<&Run::port>(),
     .kept = keptAt<&ConsoleKept::port>(),
     .clash = +[](const Module &one, const Module &other) {
         // A clash function compares the landed values of two modules and returns words for what
         // they share, or an empty text if they do not clash. Two modules cannot both listen on
         // one port.
         return one.port == other.port ? QStringLiteral("port %1").arg(other.port) : QString();
     },
     .handedSocketsDecide = true},
    {.faces = Face::Both,
     .name = QLatin1String("interval"),
     .storedKey = QLatin1String("polling/interval"),
     .valueName = QLatin1String("ms"),
     .fallback = QLatin1String("250"),
     .help = QLatin1String("Polling interval in milliseconds, from 0 up; 0 stops polling."),
     .problem = intervalProblem,
     .fieldTakes = isIntegerText,
     .lands = number<&Module::interval>(),
     .runLands = text<&Run::interval>(),
     .runGiven = runGiven<&Run::interval>(),
     .kept = keptAt<&ConsoleKept::interval>()},
    {.faces = Face::Both,
     .name = QLatin1String("poll"),
     .valueName = QLatin1String("groups"),
     .help = QLatin1String("Poll these groups: any of outputs, inputs and counters, joined by commas."),
     .problem = pollProblem,
     .fieldTakes = pollTakes,
     .lands = polledGroups<Module>(),
     .runLands = polledGroups<Run>()},
    {.faces = Face::Both,
     .name = QLatin1String("module-address"),
     .storedKey = QLatin1String("connection/moduleAddress"),
     .valueName = QLatin1String("address"),
     .help = QLatin1String("Serve only a module that connects from this IPv4 address, such as 192.168.0.10; "
                           "empty: any address (the default)."),
     .label = QLatin1String("&Module address:"),
     .placeholder = QLatin1String("any address"),
     .problem = moduleAddressProblem,
     .fieldTakes = isModuleAddress,
     .lands = text<&Module::moduleAddress>(),
     .runLands = text<&Run::moduleAddress>(),
     .runGiven = runGiven<&Run::moduleAddress>(),
     .kept = keptOption<&ConsoleOptions::moduleAddress>(),
     .fieldObject = QLatin1String("ed_module_address"),
     .fieldTrimmed = true,
     .keptFailsClosed = QLatin1String("it takes four numbers from 0 to 255 without leading zeros, such as "
                                      "192.168.0.10. No module is served until the address is set in Settings")},
    {.faces = Face::Both,
     .name = QLatin1String("log"),
     .storedKey = QLatin1String("log/folder"),
     .valueName = QLatin1String("folder"),
     .help = QLatin1String("Write the audit log into this existing folder; empty: no log (the default)."),
     .label = QLatin1String("&Log folder:"),
     .placeholder = QLatin1String("no log"),
     .problem = logFolderProblem,
     .fieldTakes = logFolderTakes,
     .usable = absoluteFolder,
     .lands = text<&Module::logFolder>(),
     .runLands = text<&Run::logFolder>(),
     .runGiven = runGiven<&Run::logFolder>(),
     .kept = keptOption<&ConsoleOptions::logFolder>(),
     .fieldObject = QLatin1String("ed_log_folder"),
     .beside = SessionSetting::Beside::FolderButton},
    {.faces = Face::Gateway,
     .name = QLatin1String("password-file"),
     .valueName = QLatin1String("file"),
     .help = QLatin1String("Read the module password from the first line of this file, which must be this "
                           "user's or root's, not a symbolic link (but in $CREDENTIALS_DIRECTORY), and which "
                           "others may not read nor its group or others write; without it the password is "
                           "empty."),
     .problem = noProblem,
     .lands = file<&Module::passwordFile, &Module::passwordFileOrigin>()},
    // The console keeps these from its Settings dialog, where an empty
    // field means what its placeholder says; the gateway takes them as
    // options and configuration keys.
    {.faces = Face::Gateway,
     .name = QLatin1String("mqtt-broker"),
     .sectionKey = QLatin1String("broker"),
     .storedKey = QLatin1String("mqtt/broker"),
     .valueName = QLatin1String("host[:port]"),
     .help = QLatin1String("Publish the module's state to this MQTT broker (port 1883, or 8883 with TLS, "
                           "unless given); without it MQTT is off."),
     .label = QLatin1String("&Broker:"),
     .placeholder = QLatin1String("MQTT off"),
     .problem = mqttBrokerProblem,
     .fieldTakes = brokerTakes,
     .lands = text<&Broker::broker>(),
     .kept = keptMqtt<&MqttOptions::broker>(),
     .fieldObject = QLatin1String("ed_mqtt_broker"),
     .fieldGroup = QLatin1String("MQTT"),
     .fieldTrimmed = true},
    // Each module's own: in a file of sections, in the module's section.
    {.faces = Face::Gateway,
     .name = QLatin1String("mqtt-prefix"),
     .sectionFallback = QLatin1String("mirad/<host>/NAME"),
     .storedKey = QLatin1String("mqtt/prefix"),
     .valueName = QLatin1String("topic"),
     .help = QLatin1String("The topics' prefix on the broker. Default: mirad/<host>/<port>, this machine's "
                           "host name and the port listened on."),
     .label = QLatin1String("Topic p&refix:"),
     .placeholder = QLatin1String("mirad/<host>/<port>"),
     .problem = mqttPrefixProblem,
     .fieldTakes = prefixTakes,
     .lands = text<&Module::mqttPrefix>(),
     .kept = keptMqtt<&MqttOptions::prefix>(),
     .fieldObject = QLatin1String("ed_mqtt_prefix"),
     .fieldGroup = QLatin1String("MQTT"),
     .clash = +[](const Module &one, const Module &other) {
         // Equality alone decides, so two empty prefixes count as the same, unlike unit 0 in the
         // modbus-unit row. oneLine() keeps a line feed in the prefix from splitting the message.
         return one.mqttPrefix == other.mqttPrefix ? QStringLiteral("MQTT prefix '%1'").arg(oneLine(other.mqttPrefix))
                                                   : QString();
     }},
    {.faces = Face::Gateway,
     .name = QLatin1String("mqtt-user"),
     .sectionKey = QLatin1String("user"),
     .storedKey = QLatin1String("mqtt/user"),
     .valueName = QLatin1String("name"),
     .help = QLatin1String("Log in to the broker as this user; without it, anonymously."),
     .label = QLatin1String("&User:"),
     .placeholder = QLatin1String("anonymous"),
     .problem = mqttUserProblem,
     .lands = text<&Broker::user>(),
     .kept = keptMqtt<&MqttOptions::user>(),
     .fieldObject = QLatin1String("ed_mqtt_user"),
     .fieldGroup = QLatin1String("MQTT"),
     .beside = SessionSetting::Beside::Password},
    {.faces = Face::Gateway,
     .name = QLatin1String("mqtt-password-file"),
     .sectionKey = QLatin1String("password-file"),
     .valueName = QLatin1String("file"),
     .help = QLatin1String("Read the broker password (for --mqtt-user) from the first line of this file, held "
                           "as --password-file's is."),
     .problem = noProblem,
     .lands = file<&Broker::passwordFile, &Broker::passwordFileOrigin>(),
     .onlyWith = QLatin1String("mqtt-user"),
     .onlyWithWhy = QLatin1String("a broker password is sent only with a user name")},
    // A CA file that has gone is kept all the same: read as "no TLS", it
    // would send the broker's password in the clear.
    {.faces = Face::Gateway,
     .name = QLatin1String("mqtt-tls-ca"),
     .sectionKey = QLatin1String("tls-ca"),
     .storedKey = QLatin1String("mqtt/tlsCa"),
     .valueName = QLatin1String("file"),
     .help = QLatin1String("Talk TLS to the broker, its certificate checked against the certificate authority "
                           "in this file, which must be this user's or root's, not a symbolic link, and which "
                           "neither its group nor others may write."),
     .label = QLatin1String("&TLS CA file:"),
     .placeholder = QLatin1String("no TLS"),
     .problem = caFileProblem,
     .lands = text<&Broker::tlsCa>(),
     .kept = keptMqtt<&MqttOptions::tlsCa>(),
     .fieldObject = QLatin1String("ed_mqtt_tls_ca"),
     .fieldGroup = QLatin1String("MQTT"),
     .beside = SessionSetting::Beside::FileButton,
     .browseFilter = QLatin1String("Certificates (*.crt *.pem);;All files (*)")},
    // Each module's link of a file of many is ID/NAME: the broker drops a
    // link when another logs in with its id.
    {.faces = Face::Gateway,
     .name = QLatin1String("mqtt-client-id"),
     .sectionKey = QLatin1String("client-id"),
     .storedKey = QLatin1String("mqtt/clientId"),
     .valueName = QLatin1String("id"),
     .help = QLatin1String("Log in to the broker with this client id (with many modules, each module's link "
                           "adds /NAME); without it one is made up for each connection."),
     .label = QLatin1String("Cl&ient id:"),
     .placeholder = QLatin1String("made up"),
     .problem = +[](const QString &text) -> QString {
         // Bytes that could not be decoded have become U+FFFD by now, and the broker would be
         // given an id other than the one asked for.
         if (text.contains(QChar::ReplacementCharacter))
             return QStringLiteral("not UTF-8 text (U+FFFD stands where bytes could not be read)");
         // The category Other_Control covers U+0000 to U+001F and U+007F to U+009F, so line ends
         // and tabs are refused along with the rest.
         if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
             return QStringLiteral("holds a control character");
         // MQTT carries 65535 bytes; a module's name may follow.
         constexpr qsizetype kLongest = 65535 - 65;
         // Measured in UTF-8 because MQTT's length counts bytes, not characters. The limit is
         // 65535 - 65 = 65470: 40,000 letters of two bytes each make 80,000 bytes and are refused,
         // though the text has fewer characters than that.
         if (text.toUtf8().size() > kLongest)
             return QStringLiteral("longer than %1 bytes").arg(kLongest);
         return {};
     },
     .lands = text<&Broker::clientId>(),
     .kept = keptMqtt<&MqttOptions::clientId>(),
     .fieldObject = QLatin1String("ed_mqtt_client_id"),
     .fieldGroup = QLatin1String("MQTT")},
    {.faces = Face::Gateway,
     .name = QLatin1String("mqtt-commands"),
     .sectionKey = QLatin1String("commands"),
     .storedKey = QLatin1String("mqtt/commands"),
     .help = QLatin1String("Take commands from the broker (P/output/N/set, P/counter/N/clear). Off by "
                           "default: anyone who may publish on the broker could then switch the plant's "
                           "outputs."),
     .label = QLatin1String("&Accept commands from MQTT"),
     .problem = flagProblem,
     .lands = flag<&Broker::commands>(),
     .kept = keptMqtt<&MqttOptions::commands>(),
     .fieldObject = QLatin1String("cb_mqtt_commands"),
     .fieldGroup = QLatin1String("MQTT")},
    {.faces = Face::Gateway,
     .name = QLatin1String("mqtt-discovery"),
     .sectionKey = QLatin1String("discovery"),
     .storedKey = QLatin1String("mqtt/discovery"),
     .help = QLatin1String("Publish Home Assistant discovery topics (homeassistant/...) for the channels; "
                           "outputs are read-only binary sensors unless commands are taken from the broker."),
     .label = QLatin1String("Home Assistant &discovery"),
     .problem = flagProblem,
     .lands = flag<&Broker::discovery>(),
     .kept = keptMqtt<&MqttOptions::discovery>(),
     .fieldObject = QLatin1String("cb_mqtt_discovery"),
     .fieldGroup = QLatin1String("MQTT")},
    // The Modbus TCP face: one listener for the whole gateway.
    {.faces = Face::Gateway,
     .name = QLatin1String("modbus-listen"),
     .sectionKey = QLatin1String("listen"),
     .valueName = QLatin1String("addr:port"),
     .help = QLatin1String("Serve the modules over Modbus TCP at this address and port: *:502 for every "
                           "address, IPv4 and IPv6; without it Modbus is off."),
     .problem = modbusListenProblem,
     .lands = +[](Modbus &modbus, const QString &value, const QString &) {
         // The three members are set together or not at all, so listen is true only with an
         // address and port that were read. A text that cannot be read leaves the listener as it
         // was.
         if (const std::optional<ListenAddress> listen = listenAddress(value)) {
             modbus.listen = true;
             modbus.address = QString::fromStdString(listen->address);
             modbus.port = listen->port;
         }
     }},
    {.faces = Face::Gateway,
     .name = QLatin1String("modbus-writes"),
     .sectionKey = QLatin1String("writes"),
     .help = QLatin1String("Take writes from Modbus clients (coils switch outputs, 0 in a counter's holding "
                           "registers clears it). Off by default: anyone who reaches the port could then "
                           "switch the plant's outputs."),
     .problem = flagProblem,
     .lands = flag<&Modbus::writes>()},
    {.faces = Face::Gateway,
     .name = QLatin1String("modbus-clients"),
     .sectionKey = QLatin1String("clients"),
     .valueName = QLatin1String("list"),
     .help = QLatin1String("Serve only Modbus clients from these addresses, joined by commas; others are "
                           "closed at once. Default: any address."),
     .problem = modbusClientsProblem,
     .lands = +[](Modbus &modbus, const QString &value, const QString &) {
         // An empty text leaves the list as it stands, so it does not wipe out addresses set
         // before.
         if (!value.isEmpty())
             modbus.clients = addressList(value).value_or(QStringList());
     }},
    // Each module's own, in its section.
    {.faces = Face::Gateway,
     .name = QLatin1String("modbus-unit"),
     .valueName = QLatin1String("id"),
     .help = QLatin1String("The Modbus unit id from 1 to 247 this module answers at; a gateway of one module "
                           "answers at 0, 1 and 255 too."),
     .problem = modbusUnitProblem,
     .lands = number<&Module::modbusUnit>(),
     .clash = +[](const Module &one, const Module &other) {
         // 0 stands for no unit given, so modules without one do not clash: 0 and 0 give an empty
         // text, 5 and 5 give "Modbus unit 5". Testing one side for 0 is enough, as the other has
         // to equal it.
         return other.modbusUnit != 0 && one.modbusUnit == other.modbusUnit
                    ? QStringLiteral("Modbus unit %1").arg(other.modbusUnit)
                    : QString();
     }},
    // The history: one file for every module of the gateway, each row
    // naming its module; in a file of sections, in [history]. The console
    // keeps its own, the file named in its Settings dialog.
    {.faces = Face::Gateway,
     .name = QLatin1String("history"),
     .sectionKey = QLatin1String("file"),
     .storedKey = QLatin1String("history/file"),
     .valueName = QLatin1String("file"),
     .help = QLatin1String("Keep the modules' history (each change of an output or input, each counter's value "
                           "at most once a second) in this SQLite file, one for all the modules, made in a folder "
                           "that exists; without it the gateway keeps none, and the console keeps it beside its "
                           "audit log, or else in its data folder."),
     .label = QLatin1String("&History file:"),
     .placeholder = QLatin1String("beside the log, or in the data folder"),
     .problem = historyFileProblem,
     .fieldTakes = historyFileTakes,
     .usable = absoluteFile,
     .lands = text<&History::file>(),
     .kept = keptOption<&ConsoleOptions::historyFile>(),
     .fieldObject = QLatin1String("ed_history_file"),
     .beside = SessionSetting::Beside::NewFileButton,
     .browseFilter = QLatin1String("History (*.sqlite);;All files (*)")},
    {.faces = Face::Gateway,
     .name = QLatin1String("history-days"),
     .sectionKey = QLatin1String("days"),
     .valueName = QLatin1String("days"),
     .fallback = QLatin1String("90"),
     .help = QLatin1String("Keep this many days of history, from 1 to 36500; older rows go first."),
     .problem = historyDaysProblem,
     .lands = number<&History::days>()},
    // A gigabyte fits beside the system on the small disks (an SD card, a
    // 16 GB flash) of the machines a gateway runs on, and in a console's
    // home folder. Measured, a module at rest takes some 1.6 MiB a day (a
    // summary row a minute for each of its 36 channels) and each change
    // some 24 bytes: a gigabyte keeps 90 days of a few modules at rest, or
    // about 45 million changes; past it the oldest go first, and a plant of
    // many modules names more.
    {.faces = Face::Gateway,
     .name = QLatin1String("history-size"),
     .sectionKey = QLatin1String("size"),
     .valueName = QLatin1String("size"),
     .fallback = QLatin1String("1G"),
     .help = QLatin1String("The most the history file may take, at least 16M: bytes, or a number and K, M, G or T "
                           "(512M, 2G); the oldest rows go first to stay within it."),
     .problem = historySizeProblem,
     .lands = +[](History &history, const QString &value, const QString &) {
         // maxBytes changes only for a size that can be read; otherwise the value it had stays.
         // The lower limit of 16M is not tested again here, since historySizeProblem() does that.
         if (const std::optional<qint64> bytes = byteSize(value))
             history.maxBytes = *bytes;
     }},
});

constexpr const SessionSetting *rowNamed(QLatin1String name)
{
    // Compared as std::string_view so that the search can run during compilation, where
    // rowsNameRows() needs it. The match is exact, case included, and the name is given without
    // its leading dashes.
    const std::string_view wanted(name.data(), std::size_t(name.size()));
    for (const SessionSetting &setting : kSettings) {
        if (std::string_view(setting.name.data(), std::size_t(setting.name.size())) == wanted)
            return &setting;
    }
    return nullptr;
}

// A row that names another names one that is there, and one name is one
// row's. (Whether a row's functions are there is no constant with every
// compiler's checks on: the tests see to that.)
constexpr bool rowsNameRows()
{
    for (const SessionSetting &setting : kSettings) {
        // rowNamed() returns the first row with a name, so a second row of the same name gets the
        // address of the first, differs from its own and fails the test.
        if (rowNamed(setting.name) != &setting)
            return false;
        // A row such as mqtt-password-file depends on another by name, mqtt-user. A misspelt name
        // would otherwise go unnoticed until someone looked for the row.
        if (!setting.onlyWith.isEmpty() && !rowNamed(setting.onlyWith))
            return false;
    }
    return true;
}
static_assert(rowsNameRows(), "each row's name is its own, and a row names only rows that are there");

// Whoever lands a row has to supply the options object of that row's concern. Q_ASSERT stops on a
// null pointer in debug builds; with assertions compiled out, the pointer is dereferenced as it
// is.
template <class Values>
Values &target(Values *values)
{
    Q_ASSERT(values);
    return *values;
}

} // namespace

bool SessionSetting::anyText(const QString &)
{
    return true;
}

QString SessionSetting::asGiven(const QString &text)
{
    return text;
}

// The rows live as long as the program, so this span and the pointers from sessionSetting() may be
// kept.
std::span<const SessionSetting> sessionSettings()
{
    return kSettings;
}

// Returns null when no row has the name, so a name that comes from outside must be tested before
// use.
const SessionSetting *sessionSetting(QLatin1String name)
{
    return rowNamed(name);
}

void SessionSetting::land(const SettingTargets &targets, const QString &value, const QString &origin) const
{
    // These checks tie each concern's number to its place among the alternatives of Landing. If
    // the enumerators or the alternatives were reordered on one side only, the build would stop
    // here, where otherwise std::get below would throw std::bad_variant_access at run time.
    static_assert(std::is_same_v<std::variant_alternative_t<std::size_t(Concern::Module), Landing>,
                                 Lands<GatewayModuleOptions>>);
    static_assert(std::is_same_v<std::variant_alternative_t<std::size_t(Concern::Broker), Landing>,
                                 Lands<MqttOptions>>);
    static_assert(std::is_same_v<std::variant_alternative_t<std::size_t(Concern::ModbusListener), Landing>,
                                 Lands<GatewayModbusOptions>>);
    static_assert(std::is_same_v<std::variant_alternative_t<std::size_t(Concern::History), Landing>,
                                 Lands<GatewayHistoryOptions>>);
    // Only the target of the row's own concern is touched, so a caller may leave the others null
    // when it lands rows of a single concern.
    switch (concern()) {
    case Concern::Module:
        std::get<Lands<GatewayModuleOptions>>(lands)(target(targets.module), value, origin);
        return;
    case Concern::Broker:
        std::get<Lands<MqttOptions>>(lands)(target(targets.broker), value, origin);
        return;
    case Concern::ModbusListener:
        std::get<Lands<GatewayModbusOptions>>(lands)(target(targets.modbusListener), value, origin);
        return;
    case Concern::History:
        std::get<Lands<GatewayHistoryOptions>>(lands)(target(targets.history), value, origin);
        return;
    }
}

QString SessionSetting::describe() const
{
    // Rows without a fallback state their default, if they have one, in the help text itself. With
    // one, it is appended: the port row ends in "from 1 to 65535. Default: 80."
    if (fallback.isEmpty())
        return help;
    return QStringLiteral("%1 Default: %2.").arg(help, fallback);
}

QString SessionSetting::refusal(const QString &text) const
{
    // Runs the row's check on the text as given, and an empty answer means the text is accepted.
    // Nothing is stored, so it can be asked at any time before land().
    const QString why = problem(text);
    if (why.isEmpty())
        return {};
    // The three texts go into a single arg() call, which fills all places in one pass. With
    // chained calls, a "%3" typed by the user would itself be taken for a place and replaced.
    // oneLine() keeps the refusal on one line.
    return QStringLiteral("--%1 '%2': %3").arg(name, oneLine(text), why);
}

QString SessionSetting::fieldName() const
{
    // Makes a name for messages out of the dialog's label by removing the shortcut mark and the
    // closing colon: "Topic p&refix:" becomes "Topic prefix". Each '&' goes, so a label cannot
    // show a literal one here. A row without a label gives an empty name.
    QString shown = label;
    shown.remove(QLatin1Char('&'));
    if (shown.endsWith(QLatin1Char(':')))
        shown.chop(1);
    return shown;
}

std::optional<std::array<bool, 3>> pollGroups(const QString &text)
{
    // The order is a contract with polledGroups(), which reads the result by index: outputs 0,
    // inputs 1, counters 2. A change here has to be made there too.
    static const std::array<QLatin1String, 3> kGroups = {
        QLatin1String("outputs"), QLatin1String("inputs"), QLatin1String("counters")};
    std::array<bool, 3> named{};
    // One unknown piece refuses the whole list. Pieces are not trimmed and empty ones are kept, so
    // "outputs, inputs" fails on " inputs" and "outputs," on the empty end. A group named twice
    // does no harm: "inputs,counters,inputs" gives {false, true, true}.
    for (const QString &group : text.split(QLatin1Char(','))) {
        const auto found = std::find(kGroups.begin(), kGroups.end(), group);
        if (found == kGroups.end())
            return std::nullopt;
        named[std::size_t(found - kGroups.begin())] = true;
    }
    return named;
}

std::optional<bool> flagValue(const QString &text)
{
    // No value is returned for other texts, which keeps "false" apart from "not a flag":
    // flagProblem() needs the difference, while flag() folds both into false.
    if (text == u"true" || text == u"yes")
        return true;
    if (text == u"false" || text == u"no")
        return false;
    return std::nullopt;
}

QString oneLine(const QString &text)
{
    // Works on a copy, because replace() changes the string it is called on. Only line feeds are
    // rewritten; a backslash already in the text is not doubled, so the result is for reading and
    // cannot be turned back reliably.
    return QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}
