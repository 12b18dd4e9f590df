#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace bench {

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t nowNs();

// User + system CPU time of the calling thread.
std::int64_t threadCpuNs();

// q in [0, 1]; nearest rank on a copy of the samples.
double percentile(std::vector<double> samples, double q);
double median(const std::vector<double> &samples);

// A path's times, taken in blocks interleaved with other paths': every
// sample, and each block's median. Microseconds.
struct BlockTimes
{
    std::vector<double> samples, blockMedians;

    void addBlock(const std::vector<double> &times);
    // The least, the median and the greatest of the blocks' medians
    // ("%5.1f %5.1f %5.1f"): a path whose blocks differ much changed pace
    // during the run.
    std::string blockSpread() const;
};

// "<CPU model>, <n> cores, load <1 5 15 min>": the first line under each
// benchmark's title, so that figures carry the machine they come from.
std::string machine();

// Keeps the calling thread, the threads it starts from now on and the
// programs they start on the first CPU it may run on (taskset chooses
// another); that CPU, or -1 when it cannot.
int pinToOneCpu();
std::string loadAverage();

// One "--name N" option of a benchmark, at least `least`.
struct Option
{
    const char *name;
    long long *value;
    long long least = 1;
};

// Reads the options. --help prints the usage and exits with 0; an unknown
// option or a bad value prints the usage on standard error and exits with 2.
void readOptions(int argc, char **argv, const char *usage, std::initializer_list<Option> options);

} // namespace bench
