#include "CommandLine.h"

#include "ConsoleOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

CommandLine refusal(const QString &text)
{
    CommandLine commandLine;
    // One line, whatever the refused value holds.
    commandLine.text = QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n"));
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
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("TCP port to listen on, written as the Port field takes it "
                                                 "(default 80)."),
                                  QStringLiteral("port"));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("Polling interval in milliseconds, written as the Interval "
                                                     "field takes it; 0 stops polling (default 250)."),
                                      QStringLiteral("ms"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Press Listen once the window shows."));
    const QCommandLineOption poll(QStringLiteral("poll"),
                                  QStringLiteral("Tick the Polling boxes of these groups: any of outputs, inputs "
                                                 "and counters, joined by commas."),
                                  QStringLiteral("groups"));
    const QCommandLineOption moduleAddress(QStringLiteral("module-address"),
                                           QStringLiteral("Serve only a module that connects from this IPv4 "
                                                          "address; empty: any address (the default)."),
                                           QStringLiteral("address"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Write the log into this existing folder; empty: no log "
                                                "(the default)."),
                                 QStringLiteral("folder"));
    const QCommandLineOption noSettings(QStringLiteral("no-settings"),
                                        QStringLiteral("Start from the defaults: read no kept settings and "
                                                       "store none in this run."));
    parser.addOptions({help, version, port, interval, listen, poll, moduleAddress, log, noSettings});

    if (!parser.parse(arguments))
        return refusal(parser.errorText());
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
    if (!parser.positionalArguments().isEmpty())
        return refusal(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));

    CommandLine commandLine;
    for (const auto &[option, field] : {std::pair{&port, &commandLine.port}, std::pair{&interval, &commandLine.interval}}) {
        if (!parser.isSet(*option))
            continue;
        const QString text = parser.value(*option);
        // The field would take the text and fail only later, in an error box.
        if (!isIntegerText(text))
            return refusal(QStringLiteral("--%1 '%2': not an integer").arg(option->names().constFirst(), text));
        *field = text;
    }
    if (parser.isSet(poll)) {
        const QString groups = parser.value(poll);
        for (const QString &group : groups.split(QLatin1Char(','))) {
            if (group == QLatin1String("outputs"))
                commandLine.pollOutputs = true;
            else if (group == QLatin1String("inputs"))
                commandLine.pollInputs = true;
            else if (group == QLatin1String("counters"))
                commandLine.pollCounters = true;
            else
                return refusal(QStringLiteral("--poll '%1': '%2' is none of outputs, inputs, counters")
                                   .arg(groups, group));
        }
    }
    if (parser.isSet(moduleAddress)) {
        const QString address = parser.value(moduleAddress);
        if (!isModuleAddress(address))
            return refusal(QStringLiteral("--module-address '%1': not an IPv4 address such as 192.168.0.10")
                               .arg(address));
        commandLine.moduleAddress = address;
    }
    if (parser.isSet(log)) {
        const QString folder = parser.value(log);
        if (const QString problem = logFolderProblem(folder); !problem.isEmpty())
            return refusal(QStringLiteral("--log '%1': %2").arg(folder, problem));
        commandLine.logFolder = absoluteFolder(folder);
    }
    commandLine.listen = parser.isSet(listen);
    commandLine.noSettings = parser.isSet(noSettings);
    commandLine.action = CommandLine::Action::Run;
    return commandLine;
}
