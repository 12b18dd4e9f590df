/*
 * Declares command line options on a QCommandLineParser and words what is wrong with a command
 * line. Callers add the standard and session options first, since parseStandard() refuses any
 * option the parser doesn't know yet. It then parses and settles help, version and refusals,
 * leaving the session options' values to be read from the same parser.
 */
#include "SettingOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

namespace {

const QString kHint = QStringLiteral(" (try --help)");

} // namespace

StandardOptions addStandardOptions(QCommandLineParser &parser)
{
    StandardOptions standard{
        QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")),
        QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                           QStringLiteral("Show the version and exit."))};
    parser.addOptions({standard.help, standard.version});
    return standard;
}

FirstAnswer parseStandard(QCommandLineParser &parser, const QStringList &arguments, const StandardOptions &standard)
{
    using Kind = FirstAnswer::Kind;
    // parse() reports failure instead of printing and exiting. It comes first, so "--help" beside
    // an unknown option is refused, while "--help" beside a stray argument still shows the help.
    if (!parser.parse(arguments))
        return {Kind::Refused, parserProblem(parser)};
    if (parser.isSet(standard.help))
        return {Kind::ShowHelp, parser.helpText()};
    if (parser.isSet(standard.version))
        return {Kind::ShowVersion, QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                                 QCoreApplication::applicationVersion())};
    if (const QString stray = strayArgument(parser); !stray.isEmpty())
        return {Kind::Refused, stray};
    // The defaults: Kind::Run with no text.
    return {};
}

std::vector<SessionOption> addSessionOptions(QCommandLineParser &parser, unsigned face)
{
    std::vector<SessionOption> options;
    for (const SessionSetting &setting : sessionSettings()) {
        // A bit mask: one shared bit is enough, so faces 3 includes face 2.
        if ((setting.faces & face) == 0)
            continue;
        // A flag is given or not; only a configuration file says true or false.
        QCommandLineOption option(setting.name, setting.describe(), setting.valueName);
        parser.addOption(option);
        // The entry refers to the setting rather than copying it, so the settings table must
        // outlive the returned vector.
        options.push_back({setting, option});
    }
    return options;
}

QString parserProblem(const QCommandLineParser &parser)
{
    // Meaningful only after a failed parse. Only the first unknown name is reported: "x" becomes
    // "-x: unknown option (try --help)".
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
        const QString &name = unknown.constFirst();
        const QString dashes = name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
        return dashes + name + QStringLiteral(": unknown option") + kHint;
    }
    // These match Qt's English messages: "Missing value after '--port'." becomes "--port: needs a
    // value (try --help)". Any other wording, such as a translated one, falls through to Qt's own
    // text with the hint.
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.+)'\\.$"));
    static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '(.+)'\\.$"));
    const QString text = parser.errorText();
    if (const auto match = missing.match(text); match.hasMatch())
        return match.captured(1) + QStringLiteral(": needs a value") + kHint;
    if (const auto match = unexpected.match(text); match.hasMatch())
        return match.captured(1) + QStringLiteral(": takes no value") + kHint;
    return text + kHint;
}

QString strayArgument(const QCommandLineParser &parser)
{
    // Filled by parse(), so this must run after it. Only the first stray argument is named.
    const QStringList stray = parser.positionalArguments();
    if (stray.isEmpty())
        return {};
    return QStringLiteral("unexpected argument '%1'").arg(stray.constFirst()) + kHint;
}
