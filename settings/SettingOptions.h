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

// Adds an option for each setting the face takes, in the table's order.
std::vector<SessionOption> addSessionOptions(QCommandLineParser &parser, unsigned face);

// The parser's own complaint about the options' spelling, said as the
// other refusals are: the option first, with its dashes, then a hint.
QString parserProblem(const QCommandLineParser &parser);

// Empty when no argument stands outside an option; else the refusal.
QString strayArgument(const QCommandLineParser &parser);
