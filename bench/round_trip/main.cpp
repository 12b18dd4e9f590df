// Round trip: from a command handed to the console to its reply shown in the
// window, against a module on loopback that answers at once from a thread of
// its own. Floor: a bare QTcpServer/QTcpSocket exchange of the same bytes
// that shows each reply in a QLineEdit on a shown window, the least any Qt
// console that shows what it reads can do. Two plain blocking sockets and the
// bare Qt exchange without the field are shown for reference.
//
//   round_trip [--warmup N] [--trips N] [--blocks N]
//              [--pace settled|queued|gap] [--gap-ms N] [--cpus any|same|split]
//              [--paths sockets,qt,qtedit,link,norepaint,window]
//
// --paths picks some (for profiling one alone). The paths run interleaved in
// blocks so that load from other programs on the machine falls on all of
// them alike.
#include "ConsolePaths.h"
#include "Options.h"
#include "Runs.h"
#include "SocketPaths.h"
#include "Table.h"

#include <QApplication>

#include <cstdio>
#include <memory>

namespace {

using namespace roundtrip;

Paths makePaths(const Options &options)
{
    Paths paths;
    for (const char *key : kPathKeys) {
        if (!options.wants(key))
            continue;
        const std::string_view chosen = key;
        if (chosen == "sockets")
            paths.push_back(std::make_unique<PlainSockets>(options));
        else if (chosen == "qt")
            paths.push_back(std::make_unique<QtEcho>(options));
        else if (chosen == "qtedit")
            paths.push_back(std::make_unique<QtEchoShown>(options));
        else if (chosen == "link")
            paths.push_back(std::make_unique<LinkOnly>(options));
        else if (chosen == "norepaint")
            paths.push_back(std::make_unique<Window>(options, false));
        else if (chosen == "window")
            paths.push_back(std::make_unique<Window>(options, true));
    }
    return paths;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const auto options = readOptions(argc, argv);
    if (!options)
        return 2;
    if (options->cpus != Cpus::Any)
        pinCallingThread(0);
    printHeading(*options);

    Paths paths = makePaths(*options);
    for (auto &path : paths) {
        if (!path->setUp()) {
            std::fprintf(stderr, "cannot set up %s\n", path->name());
            return 1;
        }
    }
    const Measured measured = runInterleaved(paths, *options);
    for (auto &path : paths)
        path->tearDown();
    if (!measured.ok) {
        std::fprintf(stderr, "a reply did not come within %d ms\n", kWatchdogMs);
        return 1;
    }
    printTable(paths, measured);
    return printVerdict(paths, measured) ? 0 : 1;
}
