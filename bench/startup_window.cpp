// The floor for start-up, timed by startup_memory: the console's window with
// the same controls, built alone, without the settings, the status bar's
// Settings button or the MQTT face; linked with the same libraries.
#include "TimedWindow.h"
#include "Unit1.h"

int main(int argc, char **argv)
{
    return bench::runTimedWindow(argc, argv, [] { return std::make_unique<Tmirad_ascii_server>(); });
}
