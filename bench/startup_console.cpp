// The console's window as the program builds it, timed by startup_memory.
#include "TimedWindow.h"
#include "Unit1.h"

int main(int argc, char **argv)
{
    return bench::runTimedWindow(argc, argv, [] { return std::make_unique<Tmirad_ascii_server>(); });
}
