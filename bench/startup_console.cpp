// The console as the program starts it, timed by startup_memory: its kept
// settings (from $XDG_CONFIG_HOME, which the launcher points at a folder of
// its own), the window made with them, the Settings button and the MQTT face.
#include "TimedWindow.h"

#include "CommandLine.h"
#include "ConsoleStart.h"
#include "Unit1.h"

int main(int argc, char **argv)
{
    // Named as the program names itself, so that the settings are looked
    // for where it keeps them.
    QCoreApplication::setOrganizationName(QStringLiteral("mirad"));
    QCoreApplication::setApplicationName(QStringLiteral("mirad-ascii-server"));
    return bench::runTimedStart(argc, argv, [] {
        auto console = std::make_shared<ConsoleStart>(parseCommandLine({QStringLiteral("mirad-ascii-server")}),
                                                      ConsoleSettings::standardFile());
        ConsoleStart *start = console.get();
        return bench::TimedStart{console, &console->window(), [start] { start->show(); }};
    });
}
