// Start-up and memory: starts the console as the program starts it
// (startup_console), with no settings kept and with a broker set, and the
// floors, its window alone (startup_window) and a window of the same size
// with one label (startup_label), in turn, each as a fresh process; all four
// link the same libraries. Times from just before the process is started to
// its window's first frame, with the CPU time it has taken by then (which a
// loaded machine sways less), and reads its peak resident memory (VmHWM)
// once shown and idle. The console's start-up is set against its window alone,
// its memory against the one-label window. Windows are offscreen unless
// QT_QPA_PLATFORM says otherwise (e.g. xcb under Xvfb).
#include "Bench.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char *kUsage = "usage: startup_memory [--runs N]\n"
                               "  --runs N  starts of each program, taken in turn (10)\n";
constexpr double kStartGoal = 1.1; // the console against its window alone
constexpr double kMemoryGoal = 1.2; // the console against the one-label window
constexpr int kRunTimeoutMs = 60000;

struct Program
{
    const char *name;
    QString path;
    // Where its settings are looked for ($XDG_CONFIG_HOME).
    QString configHome;
    std::vector<double> frameMs, cpuMs, vmhwmKiB;
};

// Runs a program to its end and reads the "key=value" lines it prints.
std::map<QString, double> run(const Program &program, QStringList arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), program.configHome);
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice()); // Qt's notes about the platform
    process.start(program.path, arguments << QStringLiteral("--t0") << QString::number(bench::nowNs()));
    if (!process.waitForFinished(kRunTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program.path));
        std::exit(1);
    }
    std::map<QString, double> figures;
    for (const QString &line : QString::fromLatin1(process.readAllStandardOutput()).split(u'\n'))
        figures[line.section(u'=', 0, 0)] = line.section(u'=', 1).toDouble();
    return figures;
}

// A folder for $XDG_CONFIG_HOME holding the console's settings file with
// these lines; none with no lines.
QString configHome(const QTemporaryDir &root, const QString &name, const QByteArray &settings)
{
    const QString home = root.filePath(name);
    QDir().mkpath(home + QStringLiteral("/mirad"));
    if (!settings.isEmpty()) {
        QFile file(home + QStringLiteral("/mirad/mirad-ascii-server.conf"));
        if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            std::exit(1);
        }
    }
    return home;
}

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

    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // Each start reads the settings of its own folder, and a console stores
    // there what it stores (the window's place): never the user's own.
    const QString dir = QCoreApplication::applicationDirPath();
    const QString none = configHome(root, QStringLiteral("none"), {});
    // A broker set, as the Settings dialog keeps it: the bridge waits for
    // the console to listen, and no password is asked without a user.
    const QString broker = configHome(root, QStringLiteral("broker"), "[mqtt]\nbroker=127.0.0.1:1883\n");
    Program programs[] = {
        {"console, no settings", dir + QStringLiteral("/startup_console"), none, {}, {}, {}},
        {"console, a broker set", dir + QStringLiteral("/startup_console"), broker, {}, {}, {}},
        {"window alone (floor)", dir + QStringLiteral("/startup_window"), none, {}, {}, {}},
        {"one-label window (floor)", dir + QStringLiteral("/startup_label"), none, {}, {}, {}},
    };
    constexpr std::size_t kPrograms = std::size(programs);
    const Program &window = programs[2];
    const Program &label = programs[3];

    // A first start of the console, not counted: it fills the disk cache and
    // gives the size the label's window takes.
    auto first = run(programs[0], {});
    const QStringList size = {QStringLiteral("--width"), QString::number(first["width"]), QStringLiteral("--height"),
                              QString::number(first["height"])};
    for (long long r = 0; r < runs; ++r) {
        // Each run starts with the next, so that none always follows another.
        for (std::size_t k = 0; k < kPrograms; ++k) {
            Program &program = programs[(k + std::size_t(r)) % kPrograms];
            auto figures = run(program, &program == &label ? size : QStringList());
            program.frameMs.push_back(figures[QStringLiteral("frame_ms")]);
            program.cpuMs.push_back(figures[QStringLiteral("cpu_ms")]);
            program.vmhwmKiB.push_back(figures[QStringLiteral("vmhwm_kib")]);
        }
    }

    std::printf("\n  window %sx%s, %lld starts each, medians [min..max]\n", qPrintable(size[1]), qPrintable(size[3]),
                runs);
    for (const Program &p : programs) {
        const auto [lo, hi] = std::minmax_element(p.frameMs.begin(), p.frameMs.end());
        std::printf("  %-26s first frame %6.1f ms [%5.1f..%5.1f], CPU by then %6.1f ms   VmHWM %6.0f KiB\n", p.name,
                    bench::median(p.frameMs), *lo, *hi, bench::median(p.cpuMs), bench::median(p.vmhwmKiB));
    }
    std::printf("\n");
    const auto ratio = [](const Program &a, const Program &b, std::vector<double> Program::*figure) {
        return bench::median(a.*figure) / bench::median(b.*figure);
    };
    for (const Program &console : {programs[0], programs[1]}) {
        const double start = ratio(console, window, &Program::frameMs);
        const double memory = ratio(console, label, &Program::vmhwmKiB);
        std::printf("  %s against the floors: start-up %.2fx the window alone (goal <= %.1fx: %s; CPU %.2fx), "
                    "memory %.2fx the one-label window (goal <= %.1fx: %s)\n",
                    console.name, start, kStartGoal, start <= kStartGoal ? "met" : "missed",
                    ratio(console, window, &Program::cpuMs), memory, kMemoryGoal,
                    memory <= kMemoryGoal ? "met" : "missed");
    }
    std::printf("  window alone against the one-label window: start-up %.2fx (CPU %.2fx), memory %.2fx; load %s\n",
                ratio(window, label, &Program::frameMs), ratio(window, label, &Program::cpuMs),
                ratio(window, label, &Program::vmhwmKiB), bench::loadAverage().c_str());
    return 0;
}
