#include "SessionSettings.h"

#include "SettingChecks.h"

#include "MqttBrokerSettings.h"
#include "MqttTopics.h"
#include "SecretFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

QString portProblem(const QString &text)
{
    // Only ports that work: the Port field's low 16 bits are the window's,
    // not something to ask for on purpose.
    return numberProblem(text, QStringLiteral("port"), kLowestPort, kHighestPort);
}

QString intervalProblem(const QString &text)
{
    // The Interval field's stop at 0 and below likewise: 0 stops.
    return numberProblem(text, QStringLiteral("number of milliseconds"), 0);
}

QString pollProblem(const QString &text)
{
    if (pollGroups(text))
        return {};
    const QStringList groups = text.split(QLatin1Char(','));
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
    switch (mqtt::prefixProblem(text.toStdString())) {
    case mqtt::PrefixProblem::None:
        return {};
    case mqtt::PrefixProblem::NotATopic:
        break;
    case mqtt::PrefixProblem::NotText:
        return QStringLiteral("not a topic MQTT can carry: a control character (a line end, U+0085 and the "
                              "like), U+0000 or a non-character");
    case mqtt::PrefixProblem::TooLong:
        return QStringLiteral("too long: its longest topic would be %1 bytes, more than MQTT's %2")
            .arg(mqtt::longestTopicSize(text.toStdString()))
            .arg(mqtt::kLongestTopic);
    }
    return QStringLiteral("not a topic prefix: one or more levels joined by '/', without '+', '#' or a "
                          "leading '$', not ending in '/'");
}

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
    const QFileInfo file(path);
    if (!file.exists())
        return QStringLiteral("no such file");
    if (!file.isFile())
        return QStringLiteral("not a regular file");
    if (!file.isReadable())
        return QStringLiteral("cannot be read");
    return QString::fromStdString(session::trustedFileProblem(QFile::encodeName(path).toStdString(),
                                                              session::FileTrust::OthersMayRead));
}

QString flagProblem(const QString &text)
{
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
    return numberProblem(text, QStringLiteral("unit id"), 1, 247);
}

QString noProblem(const QString &)
{
    return {};
}

bool anyText(const QString &)
{
    return true;
}

QString asGiven(const QString &text)
{
    return text;
}

// Built on first use: QLatin1String's texts are constant, the checks plain
// functions.
const std::array<SessionSetting, 17> &table()
{
    using Id = SessionSetting::Id;
    using Face = SessionSetting::Face;
    static const std::array<SessionSetting, 17> settings = {{
        {Id::Port, Face::Both, QLatin1String("port"), QLatin1String("connection/port"), QLatin1String("port"),
         QLatin1String("80"), QLatin1String("TCP port to listen on, from 1 to 65535."), {}, {}, portProblem,
         isIntegerText, asGiven},
        {Id::Interval, Face::Both, QLatin1String("interval"), QLatin1String("polling/interval"),
         QLatin1String("ms"), QLatin1String("250"),
         QLatin1String("Polling interval in milliseconds, from 0 up; 0 stops polling."), {}, {},
         intervalProblem, isIntegerText, asGiven},
        {Id::Poll, Face::Both, QLatin1String("poll"), {}, QLatin1String("groups"), {},
         QLatin1String("Poll these groups: any of outputs, inputs and counters, joined by commas."),
         {}, {}, pollProblem, [](const QString &text) { return pollGroups(text).has_value(); }, asGiven},
        {Id::ModuleAddress, Face::Both, QLatin1String("module-address"), QLatin1String("connection/moduleAddress"),
         QLatin1String("address"), {},
         QLatin1String("Serve only a module that connects from this IPv4 address, such as 192.168.0.10; "
                       "empty: any address (the default)."),
         QLatin1String("&Module address:"), QLatin1String("any address"), moduleAddressProblem, isModuleAddress,
         asGiven},
        {Id::Log, Face::Both, QLatin1String("log"), QLatin1String("log/folder"), QLatin1String("folder"), {},
         QLatin1String("Write the audit log into this existing folder; empty: no log (the default)."),
         QLatin1String("&Log folder:"), QLatin1String("no log"), logFolderProblem,
         [](const QString &text) { return logFolderProblem(text).isEmpty() && text == absoluteFolder(text); },
         absoluteFolder},
        {Id::PasswordFile, Face::Gateway, QLatin1String("password-file"), {}, QLatin1String("file"), {},
         QLatin1String("Read the module password from the first line of this file, which must be this user's "
                       "or root's, not a symbolic link (but in $CREDENTIALS_DIRECTORY), and which others may not "
                       "read nor its group or others write; without it the password is empty."),
         {}, {}, noProblem, anyText, asGiven},
        // The console keeps these from its Settings dialog, where an empty
        // field means what its placeholder says; the gateway takes them as
        // options and configuration keys.
        {Id::MqttBroker, Face::Gateway, QLatin1String("mqtt-broker"), QLatin1String("mqtt/broker"),
         QLatin1String("host[:port]"), {},
         QLatin1String("Publish the module's state to this MQTT broker (port 1883, or 8883 with TLS, unless "
                       "given); without it MQTT is off."),
         QLatin1String("&Broker:"), QLatin1String("MQTT off"), mqttBrokerProblem,
         [](const QString &text) { return text.isEmpty() || mqttBrokerProblem(text).isEmpty(); }, asGiven},
        {Id::MqttPrefix, Face::Gateway, QLatin1String("mqtt-prefix"), QLatin1String("mqtt/prefix"),
         QLatin1String("topic"), {},
         QLatin1String("The topics' prefix on the broker. Default: mirad/<host>/<port>, this machine's host "
                       "name and the port listened on."),
         QLatin1String("Topic p&refix:"), QLatin1String("mirad/<host>/<port>"), mqttPrefixProblem,
         [](const QString &text) { return text.isEmpty() || mqttPrefixProblem(text).isEmpty(); }, asGiven},
        {Id::MqttUser, Face::Gateway, QLatin1String("mqtt-user"), QLatin1String("mqtt/user"), QLatin1String("name"),
         {}, QLatin1String("Log in to the broker as this user; without it, anonymously."), QLatin1String("&User:"),
         QLatin1String("anonymous"), mqttUserProblem, anyText, asGiven},
        {Id::MqttPasswordFile, Face::Gateway, QLatin1String("mqtt-password-file"), {}, QLatin1String("file"), {},
         QLatin1String("Read the broker password (for --mqtt-user) from the first line of this file, held as "
                       "--password-file's is."),
         {}, {}, noProblem, anyText, asGiven},
        // A CA file that has gone is kept all the same: read as "no TLS", it
        // would send the broker's password in the clear.
        {Id::MqttTlsCa, Face::Gateway, QLatin1String("mqtt-tls-ca"), QLatin1String("mqtt/tlsCa"),
         QLatin1String("file"), {},
         QLatin1String("Talk TLS to the broker, its certificate checked against the certificate authority in "
                       "this file, which must be this user's or root's, not a symbolic link, and which neither "
                       "its group nor others may write."),
         QLatin1String("&TLS CA file:"), QLatin1String("no TLS"), caFileProblem, anyText, asGiven},
        {Id::MqttCommands, Face::Gateway, QLatin1String("mqtt-commands"), QLatin1String("mqtt/commands"), {}, {},
         QLatin1String("Take commands from the broker (P/output/N/set, P/counter/N/clear). Off by default: "
                       "anyone who may publish on the broker could then switch the plant's outputs."),
         QLatin1String("&Accept commands from MQTT"), {}, flagProblem, anyText, asGiven},
        {Id::MqttDiscovery, Face::Gateway, QLatin1String("mqtt-discovery"), QLatin1String("mqtt/discovery"), {}, {},
         QLatin1String("Publish Home Assistant discovery topics (homeassistant/...) for the channels; outputs "
                       "are read-only binary sensors unless commands are taken from the broker."),
         QLatin1String("Home Assistant &discovery"), {}, flagProblem, anyText, asGiven},
        // The Modbus TCP face: one listener for the whole gateway.
        {Id::ModbusListen, Face::Gateway, QLatin1String("modbus-listen"), {}, QLatin1String("addr:port"), {},
         QLatin1String("Serve the modules over Modbus TCP at this address and port: *:502 for every address, "
                       "IPv4 and IPv6; without it Modbus is off."),
         {}, {}, modbusListenProblem, anyText, asGiven},
        {Id::ModbusWrites, Face::Gateway, QLatin1String("modbus-writes"), {}, {}, {},
         QLatin1String("Take writes from Modbus clients (coils switch outputs, 0 in a counter's holding "
                       "registers clears it). Off by default: anyone who reaches the port could then switch "
                       "the plant's outputs."),
         {}, {}, flagProblem, anyText, asGiven},
        {Id::ModbusClients, Face::Gateway, QLatin1String("modbus-clients"), {}, QLatin1String("list"), {},
         QLatin1String("Serve only Modbus clients from these addresses, joined by commas; others are closed at "
                       "once. Default: any address."),
         {}, {}, modbusClientsProblem, anyText, asGiven},
        {Id::ModbusUnit, Face::Gateway, QLatin1String("modbus-unit"), {}, QLatin1String("id"), {},
         QLatin1String("The Modbus unit id from 1 to 247 this module answers at; a gateway of one module "
                       "answers at 0, 1 and 255 too."),
         {}, {}, modbusUnitProblem, anyText, asGiven},
    }};
    return settings;
}

} // namespace

std::span<const SessionSetting> sessionSettings()
{
    return table();
}

const SessionSetting &sessionSetting(SessionSetting::Id id)
{
    const auto &settings = table();
    return *std::find_if(settings.begin(), settings.end(), [id](const SessionSetting &s) { return s.id == id; });
}

QString SessionSetting::describe() const
{
    if (fallback.isEmpty())
        return help;
    return QStringLiteral("%1 Default: %2.").arg(help, fallback);
}

QString SessionSetting::refusal(const QString &text) const
{
    const QString why = problem(text);
    if (why.isEmpty())
        return {};
    return QStringLiteral("--%1 '%2': %3").arg(name, oneLine(text), why);
}

QString SessionSetting::fieldName() const
{
    QString shown = label;
    shown.remove(QLatin1Char('&'));
    if (shown.endsWith(QLatin1Char(':')))
        shown.chop(1);
    return shown;
}

std::optional<std::array<bool, 3>> pollGroups(const QString &text)
{
    static const std::array<QLatin1String, 3> kGroups = {
        QLatin1String("outputs"), QLatin1String("inputs"), QLatin1String("counters")};
    std::array<bool, 3> named{};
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
    if (text == u"true" || text == u"yes")
        return true;
    if (text == u"false" || text == u"no")
        return false;
    return std::nullopt;
}

QString oneLine(const QString &text)
{
    return QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}
