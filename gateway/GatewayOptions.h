#pragma once

#include <QString>
#include <QStringList>

// What the gateway is asked to do: its command line, and the settings file
// --config names, whose keys are the long options' names without their
// dashes. An option given on the command line wins over the file's key.
struct GatewayOptions
{
    enum class Action { Run, ShowHelp, ShowVersion, Fail };

    Action action = Action::Fail;
    // The help text, the version line, or why the options are refused (one
    // line, naming the option, or the file and its key). The caller prints
    // it and, on a refusal, exits with kBadOptionsExitCode.
    QString text;

    // Used when no socket is handed over.
    int port = 80;
    // Milliseconds; 0 stops polling.
    int interval = 250;
    bool pollOutputs = false;
    bool pollInputs = false;
    bool pollCounters = false;
    // Empty: a module may connect from any address.
    QString moduleAddress;
    // Absolute; empty: no log.
    QString logFolder;
    // The module's password on its first line; empty: the empty password.
    QString passwordFile;
    // One JSON object a line on standard output for every event.
    bool watch = false;
};

// arguments: as from QCoreApplication::arguments(), the program first.
GatewayOptions parseGatewayOptions(const QStringList &arguments);
