#include "CommandLine.h"
#include "ConsoleStart.h"
#include "PrivilegedStart.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    dropUserPluginPaths(argc, argv, isSecureExecution());
    QApplication application(argc, argv);
    // Name where the settings are kept ($XDG_CONFIG_HOME/mirad/mirad-ascii-server.conf).
    // The boxes' title still comes from the program file's name.
    QCoreApplication::setOrganizationName(QStringLiteral("mirad"));
    QCoreApplication::setApplicationName(QStringLiteral("mirad-ascii-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MIRAD_VERSION));

    const CommandLine commandLine = parseCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        std::fputs(qPrintable(commandLine.text), stdout);
        return 0;
    case CommandLine::Action::Fail:
        std::fprintf(stderr, "mirad-ascii-server: %s\n", qPrintable(commandLine.text));
        return kBadOptionsExitCode;
    case CommandLine::Action::Run:
        break;
    }

    ConsoleStart console(commandLine, ConsoleSettings::standardFile());
    console.show();
    return application.exec();
}
