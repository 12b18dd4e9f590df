#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t nowNs();

// User + system CPU time of the whole process, or of the calling thread.
std::int64_t processCpuNs();
std::int64_t threadCpuNs();

// A "Vm..." line of /proc/self/status in KiB, e.g. "VmHWM" or "VmRSS".
long procStatusKiB(const char *field);

// q in [0, 1]; nearest rank on a copy of the samples.
double percentile(std::vector<double> samples, double q);
double median(const std::vector<double> &samples);

// Least-squares slope of y over x.
double slope(const std::vector<double> &x, const std::vector<double> &y);

// The machine the figures come from: CPU model, cores, load.
std::string cpuModel();
int onlineCores();
std::string loadAverage();

// The bench module as a process of its own (bench_module next to the
// calling program), connecting to 127.0.0.1:port. Its counts come back
// through a pipe once it has seen the console close the link.
class ModuleProcess
{
public:
    ModuleProcess() = default;
    ~ModuleProcess();
    ModuleProcess(const ModuleProcess &) = delete;
    ModuleProcess &operator=(const ModuleProcess &) = delete;

    bool start(const std::string &program, std::uint16_t port, const char *mode);

    // Waits for the process to end (after the console closed the link) and
    // returns what it printed: "key=value" lines.
    std::string finish();

    // One "key=value" number from finish()'s text.
    static std::uint64_t value(const std::string &text, const std::string &key);

private:
    pid_t m_pid = -1;
    int m_output = -1;
};

// The directory of the running executable.
std::string executableDirectory();

// The value after "--name" on the command line, or the fallback.
const char *textOption(int argc, char **argv, const char *name, const char *fallback);

} // namespace bench
