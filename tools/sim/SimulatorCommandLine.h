#pragma once

#include "SimulatedModule.h"

#include <QString>
#include <QStringList>

// What the command line asks for. Bad options are the caller's to report
// with exit code 2.
struct SimulatorCommandLine
{
    enum class Action { Run, ShowHelp, Fail };

    Action action = Action::Fail;
    SimulatedModuleOptions options;
    QString text; // the help text, or what is wrong
};

// arguments: as from QCoreApplication::arguments(), the program first.
SimulatorCommandLine parseSimulatorCommandLine(const QStringList &arguments);
