#include "SimulatorCommandLine.h"

#include <QCommandLineParser>

#include <optional>

namespace {

constexpr quint16 kDefaultPort = 80;

// Decimal 1 to 65535, nothing else: no sign, no blanks, no hex.
std::optional<quint16> portNumber(const QString &text)
{
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

SimulatorCommandLine failure(const QString &text)
{
    return {SimulatorCommandLine::Action::Fail, {}, text};
}

} // namespace

SimulatorCommandLine parseSimulatorCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the network I/O module (12 outputs, 12 inputs, 12 counters) for the console:\n"
        "connects to the console as a TCP client, answers its commands, and connects again\n"
        "a second after the link is refused or closed."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Address or name of the console to connect to (default 127.0.0.1)."),
                                  QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("TCP port the console listens on, 1 to 65535 (default 80)."),
                                  QStringLiteral("port"), QString::number(kDefaultPort));
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("Password every command must carry (default: empty). "
                                                     "Never printed; commands show it as ***."),
                                      QStringLiteral("password"));
    const QCommandLineOption terminator(QStringLiteral("terminator"),
                                        QStringLiteral("Byte ending every reply: cr, lf or nul (default cr)."),
                                        QStringLiteral("cr|lf|nul"), QStringLiteral("cr"));
    const QCommandLineOption inputsDemo(QStringLiteral("inputs-demo"),
                                        QStringLiteral("Change the inputs on their own once a second; "
                                                       "every rising edge counts."));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("Do not print commands and replies on standard output."));
    parser.addOptions({help, host, port, password, terminator, inputsDemo, quiet});

    if (!parser.parse(arguments))
        return failure(parser.errorText());
    if (parser.isSet(help))
        return {SimulatorCommandLine::Action::ShowHelp, {}, parser.helpText()};
    if (!parser.positionalArguments().isEmpty())
        return failure(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));

    SimulatedModuleOptions options;
    options.host = parser.value(host);
    if (options.host.isEmpty())
        return failure(QStringLiteral("The host must not be empty."));
    const auto portValue = portNumber(parser.value(port));
    if (!portValue)
        return failure(QStringLiteral("Invalid port '%1': expected a number from 1 to 65535.").arg(parser.value(port)));
    options.port = *portValue;
    const auto terminatorValue = sim::terminatorFromName(parser.value(terminator).toStdString());
    if (!terminatorValue)
        return failure(QStringLiteral("Invalid terminator '%1': expected cr, lf or nul.").arg(parser.value(terminator)));
    options.terminator = *terminatorValue;
    options.password = parser.value(password).toUtf8();
    options.inputsDemo = parser.isSet(inputsDemo);
    options.quiet = parser.isSet(quiet);
    return {SimulatorCommandLine::Action::Run, options, {}};
}
