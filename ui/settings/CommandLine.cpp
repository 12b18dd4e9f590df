#include "CommandLine.h"

#include "ConsoleOptions.h"

#include "IntConversion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <limits>
#include <optional>

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

CommandLine refusal(const QString &text)
{
    CommandLine commandLine;
    // One line, whatever the refused value holds.
    commandLine.text = QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return commandLine;
}

// The parser's own complaint about the options' spelling, said as the
// program's other refusals are: the option first, with its dashes.
QString spellingProblem(const QCommandLineParser &parser)
{
    const QString hint = QStringLiteral(" (try --help)");
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
        const QString &name = unknown.constFirst();
        const QString dashes = name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
        return dashes + name + QStringLiteral(": unknown option") + hint;
    }
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.+)'\\.$"));
    static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '(.+)'\\.$"));
    const QString text = parser.errorText();
    if (const auto match = missing.match(text); match.hasMatch())
        return match.captured(1) + QStringLiteral(": needs a value") + hint;
    if (const auto match = unexpected.match(text); match.hasMatch())
        return match.captured(1) + QStringLiteral(": takes no value") + hint;
    return text + hint;
}

// Whether the text has an integer's form (as the fields' conversion reads
// it) but a value too large for it.
bool isIntegerTooLarge(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^ *(?:[+-]?[0-9]+|\\$[0-9A-Fa-f]+|[xX][0-9A-Fa-f]+|0[xX][0-9A-Fa-f]+)$"));
    return !isIntegerText(text) && form.match(text).hasMatch();
}

// Why the text cannot be the option's number, or empty when it can.
QString numberProblem(const QString &text, int lowest, int highest, const QString &what)
{
    const QString range = highest == std::numeric_limits<int>::max()
                              ? QStringLiteral("%1 from %2 up").arg(what).arg(lowest)
                              : QStringLiteral("%1 from %2 to %3").arg(what).arg(lowest).arg(highest);
    if (isIntegerTooLarge(text))
        return QStringLiteral("too large for a ") + range;
    if (!isIntegerText(text))
        return QStringLiteral("not an integer");
    const int value = protocol::StrToInt(text.toStdString());
    if (value < lowest || value > highest)
        return QStringLiteral("not a ") + range;
    return {};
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
                                  QStringLiteral("TCP port to listen on, from 1 to 65535, written as the Port "
                                                 "field takes it (default 80)."),
                                  QStringLiteral("port"));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("Polling interval in milliseconds, from 0 up, written as the "
                                                     "Interval field takes it; 0 stops polling (default 250)."),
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
        return refusal(spellingProblem(parser));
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
        return refusal(QStringLiteral("unexpected argument '%1' (try --help)")
                           .arg(parser.positionalArguments().constFirst()));

    // Written as the fields take them, but only values that work: the Port
    // field's low 16 bits and the Interval field's stop at 0 and below are
    // the window's, not something to ask for on purpose.
    struct NumberOption
    {
        const QCommandLineOption &option;
        std::optional<QString> *field;
        int lowest;
        int highest;
        QString what;
    };
    CommandLine commandLine;
    const NumberOption numbers[] = {
        {port, &commandLine.port, kLowestPort, kHighestPort, QStringLiteral("port")},
        {interval, &commandLine.interval, 0, std::numeric_limits<int>::max(), QStringLiteral("number of milliseconds")},
    };
    for (const NumberOption &number : numbers) {
        if (!parser.isSet(number.option))
            continue;
        const QString text = parser.value(number.option);
        if (const QString problem = numberProblem(text, number.lowest, number.highest, number.what); !problem.isEmpty())
            return refusal(QStringLiteral("--%1 '%2': %3").arg(number.option.names().constFirst(), text, problem));
        *number.field = text;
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
