/*
 * Turns the program's arguments into one CommandLine by registering the options, letting
 * parseStandard answer first, and only then checking and taking over the session settings. Help,
 * version and refusals return early with a text to print. A run gets its values through each
 * setting's own refusal, usable and runLands, so this code names no single setting.
 */
#include "CommandLine.h"

#include "SettingOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <vector>

namespace {

// The action is left at its default, Fail, which is what marks the result as a refusal.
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
    const StandardOptions standard = addStandardOptions(parser);
    const std::vector<SessionOption> settings = addSessionOptions(parser, SessionSetting::Console);
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Press Listen once the window shows."));
    const QCommandLineOption noSettings(QStringLiteral("no-settings"),
                                        QStringLiteral("Start from the defaults: read no kept settings and "
                                                       "store none in this run."));
    // Every option has to be registered before parseStandard reads the arguments, or the parser
    // would not know it.
    parser.addOptions({listen, noSettings});

    switch (FirstAnswer first = parseStandard(parser, arguments, standard); first.kind) {
    case FirstAnswer::Kind::Refused:
        return refusal(first.text);
    case FirstAnswer::Kind::ShowHelp:
    case FirstAnswer::Kind::ShowVersion: {
        CommandLine commandLine;
        commandLine.action = first.kind == FirstAnswer::Kind::ShowHelp ? CommandLine::Action::ShowHelp
                                                                       : CommandLine::Action::ShowVersion;
        commandLine.text = std::move(first.text);
        return commandLine;
    }
    case FirstAnswer::Kind::Run:
        break;
    }

    CommandLine commandLine;
    // Options not given are skipped, so their values stay unset and
    // ConsoleSettings::overrideForThisRun leaves the kept ones in place.
    for (const SessionOption &option : settings) {
        if (!parser.isSet(option.option))
            continue;
        const QString text = parser.value(option.option);
        // The first refused value ends the parse, and values already landed are dropped with this
        // commandLine, since refusal() builds a fresh one.
        if (const QString refused = option.setting.refusal(text); !refused.isEmpty())
            return refusal(refused);
        // Every setting the console takes an option for has its place in the
        // run's values.
        const SessionSetting &setting = option.setting;
        setting.runLands(commandLine, setting.usable(text), QStringLiteral("--%1").arg(setting.name));
    }
    commandLine.listen = parser.isSet(listen);
    commandLine.noSettings = parser.isSet(noSettings);
    // Fail is the default, so a run has to be stated.
    commandLine.action = CommandLine::Action::Run;
    return commandLine;
}
