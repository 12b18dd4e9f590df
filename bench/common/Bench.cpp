/*
 * Takes clock readings, boils samples down to nearest-rank figures, describes the machine and
 * reads numeric options for the benchmarks. Clock readings are whole nanoseconds, meant to be
 * subtracted from one another. Medians and block spreads all go through percentile, so they share
 * its rounding and its 0 for no samples. The functions keep no state between calls, but
 * pinToOneCpu changes the calling thread's affinity and readOptions can end the process.
 */
#include "Bench.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include <sched.h>
#include <unistd.h>

namespace bench {

std::int64_t nowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t threadCpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double percentile(std::vector<double> samples, double q)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Ranks count from 1: four samples at q 0.5 give rank 2, index 1, the lower of the middle two.
    // At q 0 the rank is 0, which must not have 1 taken off it, as the unsigned value would wrap.
    const auto rank = std::size_t(std::ceil(q * double(samples.size())));
    return samples[std::min(samples.size() - 1, rank == 0 ? 0 : rank - 1)];
}

double median(const std::vector<double> &samples)
{
    return percentile(samples, 0.5);
}

void BlockTimes::addBlock(const std::vector<double> &times)
{
    // An empty block still adds a median of 0, though it adds no samples.
    blockMedians.push_back(median(times));
    samples.insert(samples.end(), times.begin(), times.end());
}

std::string BlockTimes::blockSpread() const
{
    char text[64];
    std::snprintf(text, sizeof text, "%5.1f %5.1f %5.1f", percentile(blockMedians, 0), median(blockMedians),
                  percentile(blockMedians, 1));
    return text;
}

std::string loadAverage()
{
    std::ifstream load("/proc/loadavg");
    std::string a, b, c;
    load >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::string machine()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line, model = "unknown CPU";
    while (std::getline(info, line)) {
        if (line.rfind("model name", 0) == 0 && line.find(": ") != std::string::npos) {
            model = line.substr(line.find(": ") + 2);
            break;
        }
    }
    return model + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " cores, load " + loadAverage();
}

void readOptions(int argc, char **argv, const char *usage, std::initializer_list<Option> options)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        const char *name = argv[i];
        const Option *option = nullptr;
        for (const Option &candidate : options)
            option = std::strcmp(argv[i], candidate.name) == 0 ? &candidate : option;
        // Only a known name consumes the next argument, so a set text implies a set option; the
        // test against least below relies on that.
        const char *text = option && i + 1 < argc ? argv[++i] : nullptr;
        long long value = 0;
        const char *end = text ? text + std::strlen(text) : nullptr;
        const auto read = text ? std::from_chars(text, end, value) : std::from_chars_result{};
        // The end check refuses trailing characters, such as 5s, and ec reports a number too large
        // for long long.
        if (!text || read.ec != std::errc() || read.ptr != end || value < option->least) {
            std::fprintf(stderr, "%s: %s %s\n%s", argv[0], option ? "bad value for" : "unknown option", name, usage);
            std::exit(2);
        }
        *option->value = value;
    }
}

int pinToOneCpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    int cpu = 0;
    // The lowest allowed number wins: with CPUs 2 and 3 allowed, this stops at 2.
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed))
        ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return ::sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

} // namespace bench
