#include "CommandLine.h"

#include "SettingOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <vector>

namespace {

CommandLine refusal(const QString &text)
{
    CommandLine commandLine;
    commandLine.text = oneLine(text);
    return commandLine;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Operator console for a network digital I/O module: listens on a TCP port, the module connects\n"
        "as a client, and one window shows and switches its 12 outputs, 12 inputs and 12 counters.\n"
        "\n"
        "Options hold for this run only: they win over the settings kept from the last run and are\n"
        "not stored."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOptions({help, version});
    const std::vector<SessionOption> settings = addSessionOptions(parser, SessionSetting::Console);
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Press Listen once the window shows."));
    const QCommandLineOption noSettings(QStringLiteral("no-settings"),
                                        QStringLiteral("Start from the defaults: read no kept settings and "
                                                       "store none in this run."));
    parser.addOptions({listen, noSettings});

    if (!parser.parse(arguments))
        return refusal(parserProblem(parser));
    if (parser.isSet(help)) {
        CommandLine commandLine;
        commandLine.action = CommandLine::Action::ShowHelp;
        commandLine.text = parser.helpText();
        return commandLine;
    }
    if (parser.isSet(version)) {
        CommandLine commandLine;
        commandLine.action = CommandLine::Action::ShowVersion;
        commandLine.text = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                         QCoreApplication::applicationVersion());
        return commandLine;
    }
    if (const QString stray = strayArgument(parser); !stray.isEmpty())
        return refusal(stray);

    CommandLine commandLine;
    for (const SessionOption &option : settings) {
        if (!parser.isSet(option.option))
            continue;
        const QString text = parser.value(option.option);
        if (const QString refused = option.setting.refusal(text); !refused.isEmpty())
            return refusal(refused);
        const QString value = option.setting.usable(text);
        switch (option.setting.id) {
        case SessionSetting::Id::Port:
            commandLine.port = value;
            break;
        case SessionSetting::Id::Interval:
            commandLine.interval = value;
            break;
        case SessionSetting::Id::Poll: {
            const auto groups = *pollGroups(value);
            commandLine.pollOutputs = groups[0];
            commandLine.pollInputs = groups[1];
            commandLine.pollCounters = groups[2];
            break;
        }
        case SessionSetting::Id::ModuleAddress:
            commandLine.moduleAddress = value;
            break;
        case SessionSetting::Id::Log:
            commandLine.logFolder = value;
            break;
        case SessionSetting::Id::PasswordFile:
            // The console's password is typed into its field.
            break;
        case SessionSetting::Id::MqttBroker:
        case SessionSetting::Id::MqttPrefix:
        case SessionSetting::Id::MqttUser:
        case SessionSetting::Id::MqttPasswordFile:
        case SessionSetting::Id::MqttTlsCa:
        case SessionSetting::Id::MqttCommands:
        case SessionSetting::Id::MqttDiscovery:
        case SessionSetting::Id::ModbusListen:
        case SessionSetting::Id::ModbusWrites:
        case SessionSetting::Id::ModbusClients:
        case SessionSetting::Id::ModbusUnit:
            // Options of the gateway only: the console takes them in its
            // Settings dialog, and addSessionOptions gave none of them here.
            break;
        }
    }
    commandLine.listen = parser.isSet(listen);
    commandLine.noSettings = parser.isSet(noSettings);
    commandLine.action = CommandLine::Action::Run;
    return commandLine;
}
