#pragma once

#include "SettingValues.h"

#include <QString>
#include <QStringList>

// What the console's command line asks for. Everything it sets holds for
// this run only: it wins over the kept settings and is never stored, so an
// option given once does not change how the console starts the next time.
struct CommandLine : ConsoleRunOptions
{
    enum class Action { Run, ShowHelp, ShowVersion, Fail };

    Action action = Action::Fail;
    // The help text, the version line, or why the options are refused (one
    // line, naming the option). The caller prints it and, on a refusal,
    // exits with kBadOptionsExitCode before any window opens.
    QString text;

    // Press Listen once the window shows.
    bool listen = false;
    // Read no kept settings and store none.
    bool noSettings = false;
};

inline constexpr int kBadOptionsExitCode = 2;

// arguments: as from QCoreApplication::arguments(), the program first, with
// Qt's own options already taken out by QApplication.
CommandLine parseCommandLine(const QStringList &arguments);
