#include "GatewayOptions.h"

#include "IntConversion.h"
#include "SessionSettings.h"
#include "SettingOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <map>
#include <vector>

namespace {

GatewayOptions refusal(const QString &text)
{
    GatewayOptions options;
    options.text = oneLine(text);
    return options;
}

// A setting's text and, when the settings file gave it, the file and its
// key; empty when the command line did.
struct Given
{
    QString text;
    QString fileAndKey;
};

const SessionSetting *gatewaySetting(const QString &name)
{
    for (const SessionSetting &setting : sessionSettings()) {
        if ((setting.faces & SessionSetting::Gateway) && setting.name == name)
            return &setting;
    }
    return nullptr;
}

// The gateway's settings in the file, by the table's names; a refusal (the
// file and line named) when it cannot be read, or holds a line that is no
// key=value, a key the gateway does not take, or a key twice. Values are
// taken as written, blanks around them dropped, and checked later, once the
// command line has had its say.
//
// Read here rather than by QSettings, which takes a missing file for an
// empty one, drops lines it cannot read, cuts "; ..." off the end of a
// value and reads "a,b" as a list: each would make a mistake in the file
// pass unseen.
QString readSettingsFile(const QString &path, std::map<SessionSetting::Id, Given> &given)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("--config '%1': %2").arg(path, file.errorString());

    QStringList known;
    for (const SessionSetting &setting : sessionSettings()) {
        if (setting.faces & SessionSetting::Gateway)
            known += setting.name;
    }
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        const QString at = QStringLiteral("%1:%2").arg(path).arg(number);
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            return QStringLiteral("%1: '%2' is no key=value line").arg(at, oneLine(line));
        const QString key = line.left(equals).trimmed();
        const SessionSetting *setting = gatewaySetting(key);
        if (!setting)
            return QStringLiteral("%1: unknown key '%2' (the keys are %3)").arg(at, key, known.join(QStringLiteral(", ")));
        if (given.count(setting->id))
            return QStringLiteral("%1: %2 given a second time").arg(at, key);
        given[setting->id] = {line.mid(equals + 1).trimmed(), QStringLiteral("%1: %2").arg(at, key)};
    }
    return {};
}

} // namespace

GatewayOptions parseGatewayOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The module session of mirad-ascii-server without a window: listens on a TCP port, or on the\n"
        "socket the service manager hands over, serves the network digital I/O module that connects,\n"
        "polls it and keeps its audit log. Problems go to standard error, one line each, and it goes on\n"
        "serving; SIGTERM or SIGINT ends it.\n"
        "\n"
        "Options win over the settings file's keys of the same name."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOptions({help, version});
    const std::vector<SessionOption> settings = addSessionOptions(parser, SessionSetting::Gateway);
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("Read the settings from this file of key=value lines, the keys being the options "
                       "above without their dashes (port=8080), a flag's true, yes, false or no "
                       "(mqtt-commands=true); an option given here wins. Without it no file is read."),
        QStringLiteral("file"));
    const QCommandLineOption watch(QStringLiteral("watch"),
                                   QStringLiteral("Write one JSON object a line to standard output for every "
                                                  "change of a channel and every event of the link."));
    const QCommandLineOption noSettings(QStringLiteral("no-settings"),
                                        QStringLiteral("Read no settings file, not even the one --config "
                                                       "names: the options and the defaults alone count."));
    parser.addOptions({config, watch, noSettings});

    if (!parser.parse(arguments))
        return refusal(parserProblem(parser));
    if (parser.isSet(help)) {
        GatewayOptions options;
        options.action = GatewayOptions::Action::ShowHelp;
        options.text = parser.helpText();
        return options;
    }
    if (parser.isSet(version)) {
        GatewayOptions options;
        options.action = GatewayOptions::Action::ShowVersion;
        options.text = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                     QCoreApplication::applicationVersion());
        return options;
    }
    if (const QString stray = strayArgument(parser); !stray.isEmpty())
        return refusal(stray);

    std::map<SessionSetting::Id, Given> given;
    if (parser.isSet(config) && !parser.isSet(noSettings)) {
        if (const QString problem = readSettingsFile(parser.value(config), given); !problem.isEmpty())
            return refusal(problem);
    }
    // The command line's values replace the file's before any is checked.
    for (const SessionOption &option : settings) {
        if (parser.isSet(option.option))
            given[option.setting.id] = {option.setting.isFlag() ? QStringLiteral("true") : parser.value(option.option), {}};
    }

    GatewayOptions options;
    for (const SessionOption &option : settings) {
        const SessionSetting &setting = option.setting;
        const auto found = given.find(setting.id);
        // A default needs no check; a value given does, wherever from.
        QString text = setting.fallback;
        if (found != given.end()) {
            text = found->second.text;
            const QString &fileAndKey = found->second.fileAndKey;
            if (fileAndKey.isEmpty()) {
                if (const QString refused = setting.refusal(text); !refused.isEmpty())
                    return refusal(refused);
            } else if (const QString why = setting.problem(text); !why.isEmpty()) {
                return refusal(QStringLiteral("%1 '%2': %3").arg(fileAndKey, oneLine(text), why));
            }
        }
        const QString value = setting.usable(text);
        const QString origin = found != given.end() && !found->second.fileAndKey.isEmpty()
                                   ? found->second.fileAndKey
                                   : QStringLiteral("--%1").arg(setting.name);
        switch (setting.id) {
        case SessionSetting::Id::Port:
            options.port = protocol::StrToInt(value.toStdString());
            break;
        case SessionSetting::Id::Interval:
            options.interval = protocol::StrToInt(value.toStdString());
            break;
        case SessionSetting::Id::Poll:
            if (!value.isEmpty()) {
                const auto groups = *pollGroups(value);
                options.pollOutputs = groups[0];
                options.pollInputs = groups[1];
                options.pollCounters = groups[2];
            }
            break;
        case SessionSetting::Id::ModuleAddress:
            options.moduleAddress = value;
            break;
        case SessionSetting::Id::Log:
            options.logFolder = value;
            break;
        case SessionSetting::Id::PasswordFile:
            options.passwordFile = value;
            options.passwordFileOrigin = origin;
            break;
        case SessionSetting::Id::MqttBroker:
            options.mqttBroker = value;
            break;
        case SessionSetting::Id::MqttPrefix:
            options.mqttPrefix = value;
            break;
        case SessionSetting::Id::MqttUser:
            options.mqttUser = value;
            break;
        case SessionSetting::Id::MqttPasswordFile:
            options.mqttPasswordFile = value;
            options.mqttPasswordFileOrigin = origin;
            break;
        case SessionSetting::Id::MqttTlsCa:
            options.mqttTlsCa = value;
            break;
        case SessionSetting::Id::MqttCommands:
            options.mqttCommands = flagValue(value).value_or(false);
            break;
        case SessionSetting::Id::MqttDiscovery:
            options.mqttDiscovery = flagValue(value).value_or(false);
            break;
        }
    }
    options.watch = parser.isSet(watch);
    options.action = GatewayOptions::Action::Run;
    return options;
}
