#pragma once

#include "SessionSettings.h"

#include <QCommandLineOption>
#include <QString>

#include <vector>

class QCommandLineParser;

// The session's settings as options of a program's command line, and the
// refusals both programs word alike.

struct SessionOption
{
    const SessionSetting &setting;
    QCommandLineOption option;
};

// -h/--help and -v/--version, which both programs have, first of all.
struct StandardOptions
{
    QCommandLineOption help;
    QCommandLineOption version;
};
StandardOptions addStandardOptions(QCommandLineParser &parser);

// What a command line asks before anything else: to run, to show the help
// or the version (the text to print), or nothing, being refused (the
// refusal, said as the others are: a spelling the parser refuses, or an
// argument outside an option).
struct FirstAnswer
{
    enum class Kind { Run, ShowHelp, ShowVersion, Refused };
    Kind kind = Kind::Run;
    QString text;
};
FirstAnswer parseStandard(QCommandLineParser &parser, const QStringList &arguments, const StandardOptions &standard);

// Adds an option for each setting the face takes, in the table's order.
std::vector<SessionOption> addSessionOptions(QCommandLineParser &parser, unsigned face);

// The parser's own complaint about the options' spelling, said as the
// other refusals are: the option first, with its dashes, then a hint.
QString parserProblem(const QCommandLineParser &parser);

// Empty when no argument stands outside an option; else the refusal.
QString strayArgument(const QCommandLineParser &parser);
