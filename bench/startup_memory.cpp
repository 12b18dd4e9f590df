// Start-up and memory: starts the console's window (startup_console) and the
// floor, a window of the same size with one label (startup_label), in turn,
// each as a fresh process; times from just before the process is started to
// its window's first frame, and reads its peak resident memory (VmHWM) once
// shown and idle. Windows are offscreen unless QT_QPA_PLATFORM says otherwise
// (e.g. xcb under Xvfb).
#include "Bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr const char *kUsage = "usage: startup_memory [--runs N]\n"
                               "  --runs N  starts of each program, taken in turn (10)\n";
constexpr double kGoal = 1.2; // the console against the floor, for both figures

using Figures = std::map<std::string, double>;

// Runs a program to its end and reads the "key=value" lines it prints.
Figures run(const std::string &program, std::vector<std::string> arguments)
{
    int output[2];
    if (::pipe(output) < 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0); // Qt's platform notes
    arguments.insert(arguments.begin(), program);
    arguments.push_back("--t0");
    arguments.push_back(std::to_string(bench::nowNs()));
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; started == 0 && (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(output[0]);
    int status = -1;
    if (started != 0 || ::waitpid(pid, &status, 0) != pid || status != 0) {
        std::fprintf(stderr, "%s failed\n", program.c_str());
        std::exit(1);
    }
    Figures figures;
    for (std::size_t at = 0, equals; (equals = text.find('=', at)) != std::string::npos;) {
        const std::size_t end = text.find('\n', equals);
        figures[text.substr(at, equals - at)] = std::atof(text.substr(equals + 1, end - equals - 1).c_str());
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return figures;
}

struct Program
{
    const char *name;
    std::string path;
    std::vector<double> frameMs, vmhwmKiB;
};

} // namespace

int main(int argc, char **argv)
{
    long long runs = 10;
    bench::readOptions(argc, argv, kUsage, {{"--runs", &runs}});
    if (!std::getenv("QT_QPA_PLATFORM") || !*std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::printf("startup_memory: process start -> first frame, and peak resident memory (VmHWM) once shown and "
                "idle\n  %s, platform %s\n",
                bench::machine().c_str(), std::getenv("QT_QPA_PLATFORM"));

    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir(self, std::size_t(std::max<ssize_t>(length, 0)));
    dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    Program programs[] = {{"console window", dir + "/startup_console", {}, {}},
                          {"one-label window (floor)", dir + "/startup_label", {}, {}}};

    // A first start of the console, not counted: it fills the disk cache and
    // gives the size the floor's window takes.
    const Figures first = run(programs[0].path, {});
    const std::vector<std::string> size = {"--width", std::to_string(int(first.at("width"))), "--height",
                                           std::to_string(int(first.at("height")))};
    for (long long r = 0; r < runs; ++r) {
        // Each run in the other order, so that neither always follows the other.
        for (std::size_t k = 0; k < 2; ++k) {
            Program &program = programs[(k + std::size_t(r)) % 2];
            const Figures figures = run(program.path, &program == &programs[1] ? size : std::vector<std::string>{});
            program.frameMs.push_back(figures.at("frame_ms"));
            program.vmhwmKiB.push_back(figures.at("vmhwm_kib"));
        }
    }

    std::printf("\n  window %sx%s, %lld starts each, medians [min..max]\n", size[1].c_str(), size[3].c_str(), runs);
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
