// The protocol library alone: decoding each kind of reply and one large read
// of mixed replies and control bytes, against one pass of memchr over the
// same bytes; building each command, against copying its finished text.
// After Google Benchmark's table, a summary sets each figure beside its
// floor, measured in the same run.
#include "Commands.h"
#include "ReplyDecoder.h"
#include "ReplySink.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Keeps what a window would show, so that nothing is optimised away.
class CountingSink : public protocol::ReplySink
{
public:
    void setOutput(int channel, bool on) override { bits ^= std::uint32_t(on) << channel; }
    void setInput(int channel, bool on) override { bits ^= std::uint32_t(on) << (channel + 16); }
    void setCounter(int channel, std::string_view text) override { bytes += text.size() + std::size_t(channel); }

    std::uint32_t bits = 0;
    std::uint64_t bytes = 0;
};

// A read of `size` bytes as a module could deliver it: replies of every kind
// ended by "\r", "\n" or NUL, now and then a stray control byte between them.
// The same bytes every run.
std::string mixedRead(std::size_t size)
{
    std::string read;
    std::uint32_t state = 12345;
    auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 8; };
    const char terminators[] = {'\r', '\n', '\0'};
    while (read.size() < size) {
        switch (next() % 4) {
        case 0:
            read += "output;" + std::to_string(1000 + next() % 9000);
            break;
        case 1:
            read += "input;" + std::to_string(1000 + next() % 9000);
            break;
        case 2:
            read += "counter" + std::to_string(next() % 12) + ";" + std::to_string(next() % 100000);
            break;
        default:
            read += "counter";
            for (int n = 0; n < 12; ++n)
                read += ";" + std::to_string(next() % 100000);
            break;
        }
        read.push_back(terminators[next() % 3]);
        if (next() % 8 == 0)
            read.push_back(char(next() % 0x20));
    }
    read.resize(size); // the cut reply's last byte stands for its terminator
    return read;
}

void decode(benchmark::State &state, const std::string &bytes)
{
    CountingSink sink;
    for (auto _ : state) {
        protocol::Decode(bytes, sink);
        benchmark::DoNotOptimize(sink);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}

void scan(benchmark::State &state, const std::string &bytes)
{
    for (auto _ : state) {
        // A byte that never occurs: memchr looks at every byte once.
        const void *found = std::memchr(bytes.data(), 0x7F, bytes.size());
        benchmark::DoNotOptimize(found);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}

void build(benchmark::State &state, const std::function<std::string()> &command)
{
    for (auto _ : state) {
        std::string text = command();
        benchmark::DoNotOptimize(text);
    }
}

void copy(benchmark::State &state, const std::string &finished)
{
    for (auto _ : state) {
        std::string text(finished.data(), finished.size());
        benchmark::DoNotOptimize(text);
    }
}

// A figure and its floor, registered as "<name>" and "<name>/floor".
struct Pair
{
    std::string name;
    std::size_t bytes;
};

std::vector<Pair> registerAll()
{
    // Each benchmark keeps a copy of the arguments it is registered with.
    std::vector<Pair> pairs;
    auto addDecode = [&pairs](const std::string &name, const std::string &bytes) {
        auto *b = benchmark::RegisterBenchmark(("Decode/" + name).c_str(), decode, bytes);
        auto *f = benchmark::RegisterBenchmark(("Decode/" + name + "/floor").c_str(), scan, bytes);
        if (bytes.size() > 4096) {
            b->Unit(benchmark::kMicrosecond);
            f->Unit(benchmark::kMicrosecond);
        }
        pairs.push_back({"Decode/" + name, bytes.size()});
    };
    addDecode("output", "output;0FFF\r");
    addDecode("input", "input;0800\r");
    addDecode("counter3", "counter3;1234\r");
    addDecode("counter11_max", "counter11;4294967295\r");
    addDecode("all_counters", "counter;1;2;3;4;5;6;7;8;9;10;11;12\r");
    addDecode("mixed_1MiB", mixedRead(1 << 20));
    addDecode("mixed_4MiB", mixedRead(4 << 20));

    const std::string none; // the console's default password
    const std::pair<const char *, std::function<std::string()>> commands[] = {
        {"read_outputs", [none] { return protocol::ReadAllOutputsCommand(none); }},
        {"read_inputs", [none] { return protocol::ReadAllInputsCommand(none); }},
        {"read_counters", [none] { return protocol::ReadAllCountersCommand(none); }},
        {"clear_counters", [none] { return protocol::ClearAllCountersCommand(none); }},
        {"read_counter11", [none] { return protocol::ReadCounterCommand(11, none); }},
        {"clear_counter11", [none] { return protocol::ClearCounterCommand(11, none); }},
        {"switch_on5", [none] { return protocol::SwitchOutputOnCommand(5, none); }},
        {"switch_off5", [none] { return protocol::SwitchOutputOffCommand(5, none); }},
    };
    for (const auto &[name, command] : commands) {
        const std::string finished = command();
        benchmark::RegisterBenchmark((std::string("Command/") + name).c_str(), build, command);
        benchmark::RegisterBenchmark((std::string("Command/") + name + "/floor").c_str(), copy, finished);
        pairs.push_back({std::string("Command/") + name, finished.size()});
    }
    return pairs;
}

// Prints the usual table and keeps each benchmark's time per iteration in
// nanoseconds of CPU time (steadier than the wall clock on a shared machine):
// the median when repetitions are asked for.
class KeepingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!run.error_occurred && (median || run.run_type == Run::RT_Iteration))
                ns[run.run_name.str()] = run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }

    std::map<std::string, double> ns;
};

} // namespace

int main(int argc, char **argv)
{
    const std::vector<Pair> pairs = registerAll();
    benchmark::Initialize(&argc, argv); // --help prints the usage and exits
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        benchmark::PrintDefaultHelp();
        return 2;
    }
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nprotocol_bench: each figure against its floor, measured in the same run\n");
    std::printf("  %-24s %12s %12s %8s %12s\n", "", "ns", "floor ns", "ratio", "MiB/s");
    for (const Pair &pair : pairs) {
        const double t = reporter.ns[pair.name];
        const double f = reporter.ns[pair.name + "/floor"];
        if (t > 0 && f > 0)
            std::printf("  %-24s %12.1f %12.1f %7.1fx %12.0f\n", pair.name.c_str(), t, f, t / f,
                        double(pair.bytes) / (t / 1e9) / (1 << 20));
    }
    const double one = reporter.ns["Decode/mixed_1MiB"], four = reporter.ns["Decode/mixed_4MiB"];
    if (one > 0 && four > 0)
        std::printf("  a 4 MiB read takes %.2fx the time of a 1 MiB read (linear: 4x)\n", four / one);
    benchmark::Shutdown();
    return 0;
}
