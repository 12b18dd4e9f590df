/*
 * Gathers what a benchmark reports, namely time, memory, statistics and the machine's identity,
 * and runs the module as a child process. The readings come from the kernel's clocks, getrusage
 * and files under /proc, read afresh at each call. A child is started with its standard output on
 * a pipe; finishing drains that pipe to its end, reaps the child and returns the text, in which
 * single numbers are then looked up by key.
 */
#include "Measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

namespace {

std::int64_t toNs(const timeval &t)
{
    // A timeval carries microseconds: 2 s and 5 us become 2,000,000,000 + 5,000 ns.
    return std::int64_t(t.tv_sec) * 1000000000 + std::int64_t(t.tv_usec) * 1000;
}

std::int64_t usageNs(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return toNs(usage.ru_utime) + toNs(usage.ru_stime);
}

} // namespace

std::int64_t nowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t processCpuNs()
{
    return usageNs(RUSAGE_SELF);
}

std::int64_t threadCpuNs()
{
    return usageNs(RUSAGE_THREAD);
}

long procStatusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        // The colon in the key keeps a field from matching a longer name that begins the same way.
        // strtol skips the padding and stops before the unit.
        if (line.compare(0, key.size(), key) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

double percentile(std::vector<double> samples, double q)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Ten samples at q 0.99 give ceil(9.9) = 10, so index 9, the largest.
    const auto rank = std::size_t(std::ceil(q * double(samples.size())));
    return samples[std::min(samples.size() - 1, rank == 0 ? 0 : rank - 1)];
}

double median(const std::vector<double> &samples)
{
    return percentile(samples, 0.5);
}

double slope(const std::vector<double> &x, const std::vector<double> &y)
{
    const std::size_t n = std::min(x.size(), y.size());
    if (n < 2)
        return 0;
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= double(n);
    my /= double(n);
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    // For x = 0, 1, 2 and y = 1, 3, 5, sxy is 4 and sxx is 2, so the slope is 2. When all x are
    // equal, sxx is 0 and there is no slope to divide out.
    return sxx == 0 ? 0 : sxy / sxx;
}

std::string cpuModel()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

int onlineCores()
{
    return int(::sysconf(_SC_NPROCESSORS_ONLN));
}

std::string loadAverage()
{
    std::ifstream load("/proc/loadavg");
    std::string a, b, c;
    load >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::string executableDirectory()
{
    char path[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string text(path);
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

ModuleProcess::~ModuleProcess()
{
    // The read end is closed before the wait, so a child still printing gets an error instead of
    // blocking on a full pipe while this side waits for it.
    if (m_output >= 0)
        ::close(m_output);
    if (m_pid > 0) {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

bool ModuleProcess::start(const std::string &program, std::uint16_t port, const char *mode)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) < 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on standard output loses the close-on-exec flag, while both original pipe ends
    // keep it and vanish in the child.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const std::string portText = std::to_string(port);
    std::string modeText = mode;
    std::string programText = program;
    char portOption[] = "--port";
    char modeOption[] = "--mode";
    char *argv[] = {programText.data(), portOption, const_cast<char *>(portText.c_str()), modeOption,
                    modeText.data(), nullptr};
    const int result = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
    // The parent's write end has to be closed as well, or finish() would never see the end of the
    // output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // posix_spawn returns the error number itself, hence strerror(result) and not errno.
    if (result != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(result));
        ::close(pipeFds[0]);
        m_pid = -1;
        return false;
    }
    m_output = pipeFds[0];
    return true;
}

std::string ModuleProcess::finish()
{
    std::string text;
    if (m_output >= 0) {
        char buffer[4096];
        for (;;) {
            // Reading to the end comes before waitpid, since a child blocked on a full pipe would
            // never exit.
            const ssize_t n = ::read(m_output, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, std::size_t(n));
        }
        ::close(m_output);
        m_output = -1;
    }
    if (m_pid > 0) {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // Resetting the pid and descriptor keeps the destructor from waiting or closing twice; a
        // second call returns an empty text.
        m_pid = -1;
    }
    return text;
}

std::uint64_t ModuleProcess::value(const std::string &text, const std::string &key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The "=" makes the match exact: "counter" does not pick up a "counters=" line. A missing
        // key gives 0, just like a true zero.
        if (line.rfind(key + "=", 0) == 0)
            return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return 0;
}


const char *textOption(int argc, char **argv, const char *name, const char *fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return fallback;
}
} // namespace bench
