/*
 * Turns the simulator's argument list into one of three outcomes: run with filled-in options, show
 * the help, or fail with a message. Syntax is checked first, then the help request, then stray
 * arguments, and last each option's value, and the first problem found ends the work. Nothing is
 * printed and the process is not ended here: the text travels back in the result for the caller to
 * show. Numbers typed by the user pass through one strict decimal reader that also enforces their
 * range.
 */
#include "SimulatorCommandLine.h"

#include <QCommandLineParser>

#include <charconv>
#include <optional>
#include <string>

namespace {

// Given to the parser as the text "80", so a port left out takes the same path and range check as
// a typed one. The help text of --port spells the number out and has to change with it.
constexpr quint16 kDefaultPort = 80;
// Replies are a few dozen bytes; a piece as big as a TCP segment can get is
// already more than any of them.
constexpr int kMaxSplitBytes = 65535;
// A minute between pieces is far beyond any stack's pause.
constexpr int kMaxSplitGapMs = 60'000;
// A minute is far beyond any module that still answers.
constexpr int kMaxReplyDelayMs = 60'000;
// The kernel clamps SO_RCVBUF to its own limits anyway.
constexpr int kMaxReceiveBuffer = 64 * 1024 * 1024;

// Decimal from min to max, nothing else: no sign, no blanks, no hex.
std::optional<int> decimal(const QString &text, int min, int max)
{
    // UTF-8 turns a digit from another script into bytes outside 0 to 9, so the test below refuses
    // it.
    const std::string digits = text.toStdString();
    // std::from_chars would take a leading minus by itself, so "-5" has to be stopped here.
    // Leading zeros pass: "0080" reads as 80.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits alone can still overflow an int: "99999999999" sets error and leaves value at 0,
    // which would pass as a valid number wherever min is 0.
    if (error != std::errc() || end != digits.data() + digits.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// The options in a failed result are plain defaults, even when some values had already been read.
SimulatorCommandLine failure(const QString &text)
{
    return {SimulatorCommandLine::Action::Fail, {}, text};
}

} // namespace

// The parser skips the first element as the program name, so a list without it would silently lose
// its first option.
SimulatorCommandLine parseSimulatorCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the network I/O module (12 outputs, 12 inputs, 12 counters) for the console:\n"
        "connects to the console as a TCP client, answers its commands, and connects again\n"
        "a second after the link is refused or closed."));
    // An ordinary option to parse(), which does not act on it; the isSet(help) test below produces
    // the help result.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Address or name of the console to connect to (default 127.0.0.1)."),
                                  QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("TCP port the console listens on, 1 to 65535 (default 80)."),
                                  QStringLiteral("port"), QString::number(kDefaultPort));
    // No default is given, so value() yields an empty string when the option is absent.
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
                                   QStringLiteral("Print no commands and replies; of refused commands, the first "
                                                  "and then a count every ten seconds."));
    // The limit in the help comes from the constant the check uses, so the two cannot drift apart.
    const QCommandLineOption split(QStringLiteral("split"),
                                   QStringLiteral("Send every reply in pieces of this many bytes, 1 to %1, each "
                                                  "its own write and TCP segment, as small embedded TCP stacks do "
                                                  "(default: whole replies).")
                                       .arg(kMaxSplitBytes),
                                   QStringLiteral("bytes"));
    const QCommandLineOption splitGap(QStringLiteral("split-gap"),
                                      QStringLiteral("Milliseconds between two pieces, 0 to %1 (default 0: back to "
                                                     "back). Only with --split; alone it is refused.")
                                          .arg(kMaxSplitGapMs),
                                      QStringLiteral("ms"));
    const QCommandLineOption receiveBuffer(QStringLiteral("receive-buffer"),
                                           QStringLiteral("Socket receive buffer (SO_RCVBUF) in bytes, 1 to %1, "
                                                          "set before connecting; the kernel rounds it to its "
                                                          "limits (default: the system's).")
                                               .arg(kMaxReceiveBuffer),
                                           QStringLiteral("bytes"));
    const QCommandLineOption replyDelay(QStringLiteral("reply-delay"),
                                        QStringLiteral("Milliseconds each reply waits before it is sent, 0 to %1, "
                                                       "as a slow module (default 0: at once).")
                                            .arg(kMaxReplyDelayMs),
                                        QStringLiteral("ms"));
    parser.addOptions(
        {help, host, port, password, terminator, inputsDemo, quiet, split, splitGap, receiveBuffer, replyDelay});

    // parse() reports an unknown option or a missing value by returning false, where process()
    // would end the application itself.
    if (!parser.parse(arguments))
        return failure(parser.errorText());
    // Asked before any value is checked, so "--help --port 0" still shows the help, while "--help"
    // beside an unknown option has already failed.
    if (parser.isSet(help))
        return {SimulatorCommandLine::Action::ShowHelp, {}, parser.helpText()};
    // Catches a stray word such as the 20 in "--split 10 20", which would otherwise have no
    // effect.
    if (!parser.positionalArguments().isEmpty())
        return failure(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));

    SimulatedModuleOptions options;
    options.host = parser.value(host);
    // The default covers only an absent option; "--host=" sets an empty value and ends up here.
    if (options.host.isEmpty())
        return failure(QStringLiteral("The host must not be empty."));
    // value() returns the last one when an option is repeated, so "--port 80 --port 8080" gives
    // 8080.
    const auto portValue = decimal(parser.value(port), 1, 65535);
    if (!portValue)
        return failure(QStringLiteral("Invalid port '%1': expected a number from 1 to 65535.").arg(parser.value(port)));
    // The cast loses nothing, since decimal() has bounded the number by 65535, the largest
    // quint16.
    options.port = static_cast<quint16>(*portValue);
    // The default "cr" is looked up here too, so terminatorFromName must keep knowing that name or
    // a run without the option fails.
    const auto terminatorValue = sim::terminatorFromName(parser.value(terminator).toStdString());
    if (!terminatorValue)
        return failure(QStringLiteral("Invalid terminator '%1': expected cr, lf or nul.").arg(parser.value(terminator)));
    options.terminator = *terminatorValue;
    // The comparison is by bytes, so the encoding matters: "é" becomes the two bytes C3 A9.
    options.password = parser.value(password).toUtf8();
    options.inputsDemo = parser.isSet(inputsDemo);
    options.quiet = parser.isSet(quiet);

    // Absent leaves splitBytes at 0, meaning whole replies. A typed 0 is refused, as the range
    // starts at 1.
    if (parser.isSet(split)) {
        const auto bytes = decimal(parser.value(split), 1, kMaxSplitBytes);
        if (!bytes)
            return failure(QStringLiteral("Invalid --split '%1': expected a number of bytes from 1 to %2.")
                               .arg(parser.value(split))
                               .arg(kMaxSplitBytes));
        options.splitBytes = *bytes;
    }
    if (parser.isSet(splitGap)) {
        // A gap without pieces would be silently ignored: say so instead.
        if (!parser.isSet(split))
            return failure(QStringLiteral("--split-gap needs --split."));
        // Here 0 is accepted and equals the default: pieces follow back to back.
        const auto ms = decimal(parser.value(splitGap), 0, kMaxSplitGapMs);
        if (!ms)
            return failure(QStringLiteral("Invalid --split-gap '%1': expected milliseconds from 0 to %2.")
                               .arg(parser.value(splitGap))
                               .arg(kMaxSplitGapMs));
        options.splitGap = std::chrono::milliseconds(*ms);
    }
    if (parser.isSet(receiveBuffer)) {
        const auto bytes = decimal(parser.value(receiveBuffer), 1, kMaxReceiveBuffer);
        if (!bytes)
            return failure(QStringLiteral("Invalid --receive-buffer '%1': expected a number of bytes from 1 to %2.")
                               .arg(parser.value(receiveBuffer))
                               .arg(kMaxReceiveBuffer));
        // Stays 0 without the option, which keeps the system's buffer size; the range from 1 keeps
        // a typed value apart from that.
        options.receiveBufferSize = *bytes;
    }
    // Independent of --split: a delay applies to whole replies as well.
    if (parser.isSet(replyDelay)) {
        const auto ms = decimal(parser.value(replyDelay), 0, kMaxReplyDelayMs);
        if (!ms)
            return failure(QStringLiteral("Invalid --reply-delay '%1': expected milliseconds from 0 to %2.")
                               .arg(parser.value(replyDelay))
                               .arg(kMaxReplyDelayMs));
        options.replyDelay = std::chrono::milliseconds(*ms);
    }
    return {SimulatorCommandLine::Action::Run, options, {}};
}
