// Plays the network I/O module so the console can be tried without hardware.

#include "SimulatedModule.h"
#include "SimulatorCommandLine.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr int kBadOptionsExitCode = 2;

} // namespace

int main(int argc, char *argv[])
{
    // Made before parsing, since arguments() needs a live application object.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mirad-module-sim"));

    const SimulatorCommandLine commandLine = parseSimulatorCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case SimulatorCommandLine::Action::ShowHelp:
        std::fputs(qPrintable(commandLine.text), stdout);
        return 0;
    case SimulatorCommandLine::Action::Fail:
        // Errors go to stderr with exit code 2, while requested help goes to stdout with 0, so a
        // script can tell them apart.
        std::fprintf(stderr, "mirad-module-sim: %s\nTry 'mirad-module-sim --help'.\n", qPrintable(commandLine.text));
        return kBadOptionsExitCode;
    case SimulatorCommandLine::Action::Run:
        break;
    }

    // Lives on main's stack, so it lasts as long as the event loop that exec() runs.
    SimulatedModule module(commandLine.options);
    module.start();
    return QCoreApplication::exec();
}
