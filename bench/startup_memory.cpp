// Start-up and memory. Starts the console's window (startup_window) and a
// minimal Qt Widgets program (startup_minimal) in turn, each as a fresh
// process, and times from just before the process is started to its window's
// first painted frame; reads their peak resident memory (VmHWM) once shown
// and idle. The floor is the minimal window with one label: any window that
// shows text loads the fonts. The same window empty is shown for reference. Then one compressed polling run of the console
// (--polls polls at a 1 ms interval against the bench module) for its memory
// afterwards and the slope of its resident memory during the run.
//
//   startup_memory [--runs N] [--polls N] [--module changing|single|steady]
//                  [--idle-ms N]
//
// Windows are offscreen unless QT_QPA_PLATFORM says otherwise (e.g. xcb
// under Xvfb).
#include "Measure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Figures = std::map<std::string, std::string>;

// Runs a program to its end; its standard output, "key=value" lines, comes
// back as figures. Lines are echoed when `echo` is set.
Figures runProgram(const std::string &program, std::vector<std::string> arguments, bool echo, std::int64_t &t0)
{
    Figures figures;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) < 0)
        return figures;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0)
        posix_spawn_file_actions_adddup2(&actions, devNull, STDERR_FILENO); // Qt's notes about the platform

    arguments.insert(arguments.begin(), program);
    arguments.push_back("--t0");
    arguments.push_back(""); // filled in at the last moment
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    t0 = bench::nowNs();
    arguments[arguments.size() - 1] = std::to_string(t0);
    argv[arguments.size() - 1] = arguments.back().data();
    const int result = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (devNull >= 0)
        ::close(devNull);
    if (result != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(result));
        ::close(pipeFds[0]);
        return figures;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            figures[line.substr(0, equals)] = line.substr(equals + 1);
        if (echo)
            std::printf("    %s\n", line.c_str());
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        figures.emplace("failed", std::string(1, '1'));
    return figures;
}

double number(const Figures &figures, const std::string &key)
{
    const auto found = figures.find(key);
    return found == figures.end() ? 0.0 : std::atof(found->second.c_str());
}

double medianOf(std::vector<double> values)
{
    return bench::median(values);
}

// The console's start-up time and memory against the floor's.
constexpr double kGoal = 1.2;

const char *verdict(double console, double floor)
{
    return console <= kGoal * floor ? "met" : "missed";
}

struct Program
{
    const char *label;
    std::string path;
    std::vector<std::string> arguments;
    std::map<std::string, std::vector<double>> samples;
};

} // namespace

int main(int argc, char **argv)
{
    const int runs = std::max(1, std::atoi(bench::textOption(argc, argv, "--runs", "10")));
    const long polls = std::atol(bench::textOption(argc, argv, "--polls", "100000"));
    const std::string module = bench::textOption(argc, argv, "--module", "changing");
    const std::string idleMs = bench::textOption(argc, argv, "--idle-ms", "1000");
    if (!std::getenv("QT_QPA_PLATFORM") || !*std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    const std::string dir = bench::executableDirectory();
    std::printf("startup_memory: process start -> first painted frame, and peak resident memory (VmHWM)\n");
    std::printf("  %s, %d cores, platform %s, load %s\n", bench::cpuModel().c_str(), bench::onlineCores(),
                std::getenv("QT_QPA_PLATFORM"), bench::loadAverage().c_str());

    // The console's window size, for the minimal windows to match it.
    std::int64_t t0 = 0;
    Figures first = runProgram(dir + "/startup_window", {"--idle-ms", "0"}, false, t0);
    const std::string size = first.count("size") ? first["size"] : "0x0";

    std::vector<Program> programs = {
        {"console window", dir + "/startup_window", {"--idle-ms", idleMs}, {}},
        {"one label (floor)", dir + "/startup_minimal", {"--idle-ms", idleMs, "--size", size, "--label"}, {}},
        {"empty window", dir + "/startup_minimal", {"--idle-ms", idleMs, "--size", size}, {}},
    };
    const char *keys[] = {"app_ms", "form_ms", "paint_ms", "frame_ms", "idle_vmhwm_kib", "idle_vmrss_kib"};
    for (int run = 0; run < runs; ++run) {
        // A different order each run, so none always follows the same one.
        for (std::size_t k = 0; k < programs.size(); ++k) {
            Program &program = programs[(k + std::size_t(run)) % programs.size()];
            Figures figures = runProgram(program.path, program.arguments, false, t0);
            if (figures.count("failed")) {
                std::printf("  %s failed\n", program.label);
                return 1;
            }
            for (const char *key : keys)
                program.samples[key].push_back(number(figures, key));
        }
    }

    std::printf("\n  window %s; medians of %d runs each, run in turn (min..max of the first frame in brackets)\n",
                size.c_str(), runs);
    std::printf("  %-22s %10s %10s %10s %10s %22s %11s\n", "program", "QApp", "built", "1st paint", "1st frame",
                "", "VmHWM");
    for (auto &program : programs) {
        auto &s = program.samples;
        const auto [lo, hi] = std::minmax_element(s["frame_ms"].begin(), s["frame_ms"].end());
        std::printf("  %-22s %8.1fms %8.1fms %8.1fms %8.1fms   [%6.1f..%6.1f ms] %8.0f KiB\n", program.label,
                    medianOf(s["app_ms"]), medianOf(s["form_ms"]), medianOf(s["paint_ms"]), medianOf(s["frame_ms"]),
                    *lo, *hi, medianOf(s["idle_vmhwm_kib"]));
    }
    const double consoleFrame = medianOf(programs[0].samples["frame_ms"]);
    const double floorFrame = medianOf(programs[1].samples["frame_ms"]);
    const double emptyFrame = medianOf(programs[2].samples["frame_ms"]);
    const double consoleHwm = medianOf(programs[0].samples["idle_vmhwm_kib"]);
    const double floorHwm = medianOf(programs[1].samples["idle_vmhwm_kib"]);
    const double emptyHwm = medianOf(programs[2].samples["idle_vmhwm_kib"]);
    std::printf("\n  start-up: console %.1f ms = %.2fx the one-label window (goal <= %.1fx): %s; %.2fx the empty window\n",
                consoleFrame, consoleFrame / floorFrame, kGoal, verdict(consoleFrame, floorFrame), consoleFrame / emptyFrame);
    std::printf("  memory shown and idle: console %.0f KiB = %.2fx the one-label window (goal <= %.1fx): %s; %.2fx the "
                "empty window\n",
                consoleHwm, consoleHwm / floorHwm, kGoal, verdict(consoleHwm, floorHwm), consoleHwm / emptyHwm);

    if (polls > 0) {
        std::printf("\n  compressed polling run: %ld polls, 1 ms interval, all three Polling boxes, %s replies\n", polls,
                    module.c_str());
        Figures figures = runProgram(dir + "/startup_window",
                                     {"--idle-ms", idleMs, "--polls", std::to_string(polls), "--module", module}, false, t0);
        if (figures.count("failed") || !figures.count("polls")) {
            std::printf("  the polling run failed\n");
            return 1;
        }
        const double after = number(figures, "polled_vmhwm_kib");
        std::printf("    %s polls in %s s (%s%% of ticks due), console CPU %s%%\n", figures["polls"].c_str(),
                    figures["poll_seconds"].c_str(), figures["poll_ticks_percent"].c_str(),
                    figures["poll_cpu_percent"].c_str());
        if (figures.count("poll_replies_sent"))
            std::printf("    replies decoded %s of %s sent\n", figures["poll_replies_decoded"].c_str(),
                        figures["poll_replies_sent"].c_str());
        std::printf("    VmHWM shown and idle %.0f KiB, after the run %.0f KiB (+%.0f KiB) = %.2fx the one-label "
                    "window (goal <= %.1fx): %s; %.2fx the empty window\n",
                    number(figures, "idle_vmhwm_kib"), after, after - number(figures, "idle_vmhwm_kib"), after / floorHwm,
                    kGoal, verdict(after, floorHwm), after / emptyHwm);
        std::printf("    VmRSS over the run (first tenth left out, %s samples): %s -> %s KiB, min %s max %s, slope %s KiB "
                    "per 10,000 polls\n",
                    figures["rss_samples"].c_str(), figures["rss_first_kib"].c_str(), figures["rss_last_kib"].c_str(),
                    figures["rss_min_kib"].c_str(), figures["rss_max_kib"].c_str(),
                    figures["rss_slope_kib_per_10k_polls"].c_str());
        if (figures.count("error_boxes"))
            std::printf("    console error boxes: %s\n", figures["error_boxes"].c_str());
    }
    std::printf("\n  load %s\n", bench::loadAverage().c_str());
    return 0;
}
