// Start-up and memory: starts the console's window (startup_console) and the
// floor, a window of the same size with one label (startup_label), in turn,
// each as a fresh process; times from just before the process is started to
// its window's first frame, and reads its peak resident memory (VmHWM) once
// shown and idle. Windows are offscreen unless QT_QPA_PLATFORM says otherwise
// (e.g. xcb under Xvfb).
#include "Bench.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char *kUsage = "usage: startup_memory [--runs N]\n"
                               "  --runs N  starts of each program, taken in turn (10)\n";
constexpr double kGoal = 1.2; // the console against the floor, for both figures
constexpr int kRunTimeoutMs = 60000;

// Runs a program to its end and reads the "key=value" lines it prints.
std::map<QString, double> run(const QString &program, QStringList arguments)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice()); // Qt's notes about the platform
    process.start(program, arguments << QStringLiteral("--t0") << QString::number(bench::nowNs()));
    if (!process.waitForFinished(kRunTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        std::exit(1);
    }
    std::map<QString, double> figures;
    for (const QString &line : QString::fromLatin1(process.readAllStandardOutput()).split(u'\n'))
        figures[line.section(u'=', 0, 0)] = line.section(u'=', 1).toDouble();
    return figures;
}

struct Program
{
    const char *name;
    QString path;
    std::vector<double> frameMs, vmhwmKiB;
};

} // namespace

int main(int argc, char **argv)
{
    long long runs = 10;
    bench::readOptions(argc, argv, kUsage, {{"--runs", &runs}});
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication application(argc, argv);
    std::printf("startup_memory: process start -> first frame, and peak resident memory (VmHWM) once shown and "
                "idle\n  %s, platform %s\n",
                bench::machine().c_str(), std::getenv("QT_QPA_PLATFORM"));

    const QString dir = QCoreApplication::applicationDirPath();
    Program programs[] = {{"console window", dir + QStringLiteral("/startup_console"), {}, {}},
                          {"one-label window (floor)", dir + QStringLiteral("/startup_label"), {}, {}}};

    // A first start of the console, not counted: it fills the disk cache and
    // gives the size the floor's window takes.
    auto first = run(programs[0].path, {});
    const QStringList size = {QStringLiteral("--width"), QString::number(first["width"]), QStringLiteral("--height"),
                              QString::number(first["height"])};
    for (long long r = 0; r < runs; ++r) {
        // Each run in the other order, so that neither always follows the other.
        for (std::size_t k = 0; k < 2; ++k) {
            Program &program = programs[(k + std::size_t(r)) % 2];
            auto figures = run(program.path, &program == &programs[1] ? size : QStringList());
            program.frameMs.push_back(figures[QStringLiteral("frame_ms")]);
            program.vmhwmKiB.push_back(figures[QStringLiteral("vmhwm_kib")]);
        }
    }

    std::printf("\n  window %sx%s, %lld starts each, medians [min..max]\n", qPrintable(size[1]), qPrintable(size[3]),
                runs);
    for (const Program &p : programs) {
        const auto [lo, hi] = std::minmax_element(p.frameMs.begin(), p.frameMs.end());
        std::printf("  %-26s first frame %7.1f ms [%5.1f..%5.1f]   VmHWM %6.0f KiB\n", p.name, bench::median(p.frameMs),
                    *lo, *hi, bench::median(p.vmhwmKiB));
    }
    const double start = bench::median(programs[0].frameMs) / bench::median(programs[1].frameMs);
    const double memory = bench::median(programs[0].vmhwmKiB) / bench::median(programs[1].vmhwmKiB);
    std::printf("\n  console against the floor: start-up %.2fx, memory %.2fx (goal <= %.1fx: %s, %s); load %s\n", start,
                memory, kGoal, start <= kGoal ? "met" : "missed", memory <= kGoal ? "met" : "missed",
                bench::loadAverage().c_str());
    return 0;
}
