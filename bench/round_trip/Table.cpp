/*
 * Prints the conditions of a benchmark run and its results. printTable sets each path's median and
 * 99th percentile against those of the path with the Floor role, then lists the medians block by
 * block. printVerdict compares the replies the module counted with those the path counted, and the
 * Console path's median with the floor's. Figures are found by a path's index, so measured.paths
 * must have the order and length of paths. The result of printVerdict depends on the reply counts
 * alone: a missed goal is printed but still returns true.
 */
#include "Table.h"

#include "Measure.h"

#include <QGuiApplication>

#include <cstdio>
#include <optional>

namespace roundtrip {

namespace {

constexpr double kGoal = 1.25; // the console window's median against the floor's

// Gives the first path with the role, or nothing when no such path is in this run, which callers
// have to allow for.
std::optional<std::size_t> indexOf(const Paths &paths, Path::Role role)
{
    for (std::size_t p = 0; p < paths.size(); ++p) {
        if (paths[p]->role() == role)
            return p;
    }
    return std::nullopt;
}

const char *describe(Cpus cpus)
{
    switch (cpus) {
    case Cpus::Same:
        return "console and module on CPU 0 (--cpus same)";
    case Cpus::Split:
        return "console on CPU 0, module on CPU 1 (--cpus split)";
    case Cpus::Any:
        break;
    }
    // Any leaves the switch to end here, so the function returns a text whatever value it is
    // given.
    return "placed by the scheduler (--cpus any)";
}

// "   1.23x", or blanks when there is no floor to compare with.
void printRatio(double value, std::optional<double> floor)
{
    // Both forms fill nine columns, which keeps the table aligned: a space, seven for the number
    // and the x, or a space and eight for the dash. A floor of 0 also gets the dash, as nothing
    // can be divided by it.
    if (floor && *floor > 0)
        std::printf(" %7.2fx", value / *floor);
    else
        std::printf(" %8s", "-");
}

} // namespace

void printHeading(const Options &options)
{
    std::printf("round_trip: command handed to the console -> reply shown; module on 127.0.0.1 in its own thread\n");
    std::printf("  %s, %d cores, Qt %s, platform %s, load %s\n", bench::cpuModel().c_str(), bench::onlineCores(),
                qVersion(), qPrintable(QGuiApplication::platformName()), bench::loadAverage().c_str());
    // Only the size comes from command(); the quoted command and reply are written out here, so a
    // change to either has to be repeated in this text.
    std::printf("  command %zu bytes (\"GET /counter%d?PW=&\"), reply \"counter%d;<n>\\r\"; %d warm-up, %d round trips "
                "each in %d interleaved blocks\n",
                command().size(), kChannel, kChannel, options.warmup, options.trips, options.blocks);
    switch (options.pace) {
    case Pace::Gap:
        std::printf("  pace: %d ms pause after each reply on every path (blocking sockets sleep, Qt paths use a timer)\n",
                    options.gapMs);
        break;
    case Pace::Queued:
        std::printf("  pace: queued, each command right after the previous reply, before its repaint\n");
        break;
    case Pace::Settled:
        std::printf("  pace: settled, each command once the previous reply's repaint is done\n");
        break;
    }
    std::printf("  threads: %s\n", describe(options.cpus));
}

void printTable(const Paths &paths, const Measured &measured)
{
    // These stay empty when the run has no floor path, and both ratio columns then show dashes.
    std::optional<double> floorMedian;
    std::optional<double> floorP99;
    if (const auto floor = indexOf(paths, Path::Role::Floor)) {
        floorMedian = bench::median(measured.paths[*floor].samples);
        floorP99 = bench::percentile(measured.paths[*floor].samples, 0.99);
    }
    std::printf("\n  %-34s %7s %9s %9s %9s %9s %8s %8s %9s\n", "path", "n", "median", "p90", "p99", "p99.9", "med/flr",
                "p99/flr", "cpu/trip");
    for (std::size_t p = 0; p < paths.size(); ++p) {
        const auto &s = measured.paths[p].samples;
        const double med = bench::median(s);
        const double p99 = bench::percentile(s, 0.99);
        // Seven columns for the number and two for "us" match the %9s of the heading, so the
        // widths in both have to change together.
        std::printf("  %-34s %7zu %7.1fus %7.1fus %7.1fus %7.1fus", paths[p]->name(), s.size(), med,
                    bench::percentile(s, 0.90), p99, bench::percentile(s, 0.999));
        printRatio(med, floorMedian);
        printRatio(p99, floorP99);
        std::printf(" %7.1fus\n", measured.paths[p].cpuPerTripUs());
    }
    std::printf("  cpu/trip: CPU time of the console's thread (for the blocking sockets: their client's) per round\n"
                "  trip, the work between round trips included (for the windows: the repaint of the field the reply\n"
                "  changed)\n");
    std::printf("\n  block medians (us), a measure of drift during the run:\n");
    for (std::size_t p = 0; p < paths.size(); ++p) {
        std::printf("  %-34s", paths[p]->name());
        // The medians stand in the order the blocks ran, so numbers that climb along a row show a
        // slowdown that the median over all samples would hide.
        for (double m : measured.paths[p].blockMedians)
            std::printf(" %6.1f", m);
        std::printf("\n");
    }
}

bool printVerdict(const Paths &paths, const Measured &measured)
{
    bool ok = true;
    for (const auto &path : paths) {
        // repliesShown counts warm-up trips as well as measured ones: 500 and 5000 make 5500, and
        // the module's count has to be the same. A difference means a reply was sent that ended no
        // trip, or the reverse.
        const auto sent = path->moduleCounts().counter;
        if (sent != path->repliesShown()) {
            std::printf("  MISMATCH %s: module sent %llu counter replies, %llu shown\n", path->name(),
                        (unsigned long long)sent, (unsigned long long)path->repliesShown());
            ok = false;
        }
    }
    const auto floor = indexOf(paths, Path::Role::Floor);
    const auto console = indexOf(paths, Path::Role::Console);
    // With either path left out there is nothing to judge, so the goal line is not printed and the
    // result is unaffected.
    if (floor && console) {
        const double floorMedian = bench::median(measured.paths[*floor].samples);
        const double consoleMedian = bench::median(measured.paths[*console].samples);
        // The limit itself still counts as met: with a floor of 40 us, a console median of 50 us
        // is 1.25x and passes. The ratio is printed rounded, but the test uses the full values.
        std::printf("\n  console window median %.1f us = %.2fx the floor's (goal <= %.2fx): %s\n", consoleMedian,
                    consoleMedian / floorMedian, kGoal, consoleMedian <= kGoal * floorMedian ? "met" : "missed");
    }
    std::printf("  %.1f s of measuring, load %s\n", measured.seconds, bench::loadAverage().c_str());
    return ok;
}

} // namespace roundtrip
