#include "CommandLine.h"
#include "ConsoleStart.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// Whether Qt has a window system to start on: a display, or a platform named
// in the environment or on the command line.
bool hasWindowSystem(int argc, char **argv)
{
    for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

// Prints help, the version or the refusal; the program's exit status.
int answer(const CommandLine &commandLine)
{
    if (commandLine.action == CommandLine::Action::Fail) {
        std::fprintf(stderr, "mirad-ascii-server: %s\n", qPrintable(commandLine.text));
        return kBadOptionsExitCode;
    }
    std::fputs(qPrintable(commandLine.text), stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Name where the settings are kept ($XDG_CONFIG_HOME/mirad/mirad-ascii-server.conf).
    // The boxes' title still comes from the program file's name.
    QCoreApplication::setOrganizationName(QStringLiteral("mirad"));
    QCoreApplication::setApplicationName(QStringLiteral("mirad-ascii-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MIRAD_VERSION));

    // From a terminal without a display, --help, --version and a refusal
    // still answer; a run goes on to QApplication, which says why it cannot.
    if (!hasWindowSystem(argc, argv)) {
        QCoreApplication core(argc, argv);
        const CommandLine commandLine = parseCommandLine(QCoreApplication::arguments());
        if (commandLine.action != CommandLine::Action::Run)
            return answer(commandLine);
    }

    QApplication application(argc, argv);
    const CommandLine commandLine = parseCommandLine(QCoreApplication::arguments());
    if (commandLine.action != CommandLine::Action::Run)
        return answer(commandLine);

    ConsoleStart console(commandLine, ConsoleSettings::standardFile());
    console.show();
    return application.exec();
}
