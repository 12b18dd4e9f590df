// The protocol library alone: decoding each kind of reply, building each
// command, and decoding one large read of mixed replies and control bytes.
// Floor: one pass of memchr over the same bytes.
//
//   protocol_bench [Google Benchmark flags, e.g. --benchmark_repetitions=5]
//
// After the usual table a summary sets each figure beside its floor, measured
// in the same run, with the ratio.
#include "Commands.h"
#include "ReplyDecoder.h"
#include "ReplySink.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Keeps what a window would show, so nothing can be optimised away.
class CountingSink : public protocol::ReplySink
{
public:
    void setOutput(int channel, bool on) override { outputs ^= std::uint32_t(on) << channel; }
    void setInput(int channel, bool on) override { inputs ^= std::uint32_t(on) << channel; }
    void setCounter(int channel, std::string_view text) override
    {
        counterBytes += text.size() + std::size_t(channel);
        ++counters;
    }

    std::uint32_t outputs = 0;
    std::uint32_t inputs = 0;
    std::uint64_t counterBytes = 0;
    std::uint64_t counters = 0;
};

const std::string kOutputReply = "output;0FFF\r";
const std::string kInputReply = "input;0800\r";
const std::string kCounterReply = "counter3;1234\r";
const std::string kCounter11Reply = "counter11;4294967295\r";
const std::string kAllCountersReply = "counter;1;2;3;4;5;6;7;8;9;10;11;12\r";

// A read of `size` bytes as a module could deliver it: replies of every kind
// with their terminators ("\r", "\n" or NUL), now and then an extra control
// byte between them. The same bytes every run.
std::string mixedRead(std::size_t size)
{
    std::string read;
    read.reserve(size + 64);
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const char terminators[] = {'\r', '\n', '\0'};
    char text[128];
    while (read.size() < size) {
        const char end = terminators[next() % 3];
        int length = 0;
        switch (next() % 4) {
        case 0:
            length = std::snprintf(text, sizeof text, "output;%04X", unsigned(next() & 0xFFF));
            break;
        case 1:
            length = std::snprintf(text, sizeof text, "input;%04X", unsigned(next() & 0xFFF));
            break;
        case 2:
            length = std::snprintf(text, sizeof text, "counter%u;%u", unsigned(next() % 12), unsigned(next() % 100000));
            break;
        default:
            length = std::snprintf(text, sizeof text, "counter");
            for (int n = 0; n < 12; ++n)
                length += std::snprintf(text + length, sizeof text - std::size_t(length), ";%u", unsigned(next() % 100000));
            break;
        }
        read.append(text, std::size_t(length));
        read.push_back(end);
        if (next() % 8 == 0)
            read.push_back(char(next() % 0x20)); // a stray control byte
    }
    // Cut to the size; the cut reply's last byte stands for its terminator.
    read.resize(size);
    return read;
}

const std::string &mixed(std::size_t size)
{
    static std::map<std::size_t, std::string> reads;
    auto found = reads.find(size);
    if (found == reads.end())
        found = reads.emplace(size, mixedRead(size)).first;
    return found->second;
}

void decodeOne(benchmark::State &state, const std::string &reply)
{
    CountingSink sink;
    for (auto _ : state) {
        protocol::Decode(reply, sink);
        benchmark::DoNotOptimize(sink);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(reply.size()));
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

void memchrOne(benchmark::State &state, const std::string &reply)
{
    // A byte that never occurs: memchr looks at every byte once.
    for (auto _ : state) {
        const void *found = std::memchr(reply.data(), 0x7F, reply.size());
        benchmark::DoNotOptimize(found);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(reply.size()));
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

void BM_DecodeOutput(benchmark::State &state) { decodeOne(state, kOutputReply); }
void BM_DecodeInput(benchmark::State &state) { decodeOne(state, kInputReply); }
void BM_DecodeCounter(benchmark::State &state) { decodeOne(state, kCounterReply); }
void BM_DecodeCounter11(benchmark::State &state) { decodeOne(state, kCounter11Reply); }
void BM_DecodeAllCounters(benchmark::State &state) { decodeOne(state, kAllCountersReply); }
void BM_MemchrOutput(benchmark::State &state) { memchrOne(state, kOutputReply); }
void BM_MemchrInput(benchmark::State &state) { memchrOne(state, kInputReply); }
void BM_MemchrCounter(benchmark::State &state) { memchrOne(state, kCounterReply); }
void BM_MemchrCounter11(benchmark::State &state) { memchrOne(state, kCounter11Reply); }
void BM_MemchrAllCounters(benchmark::State &state) { memchrOne(state, kAllCountersReply); }

BENCHMARK(BM_DecodeOutput);
BENCHMARK(BM_MemchrOutput);
BENCHMARK(BM_DecodeInput);
BENCHMARK(BM_MemchrInput);
BENCHMARK(BM_DecodeCounter);
BENCHMARK(BM_MemchrCounter);
BENCHMARK(BM_DecodeCounter11);
BENCHMARK(BM_MemchrCounter11);
BENCHMARK(BM_DecodeAllCounters);
BENCHMARK(BM_MemchrAllCounters);

void BM_DecodeMixed(benchmark::State &state)
{
    const std::string &read = mixed(std::size_t(state.range(0)));
    CountingSink sink;
    for (auto _ : state) {
        protocol::Decode(read, sink);
        benchmark::DoNotOptimize(sink);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(read.size()));
}

void BM_MemchrMixed(benchmark::State &state)
{
    const std::string &read = mixed(std::size_t(state.range(0)));
    for (auto _ : state) {
        const void *found = std::memchr(read.data(), 0x7F, read.size());
        benchmark::DoNotOptimize(found);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(read.size()));
}

constexpr std::int64_t kMiB = 1 << 20;
BENCHMARK(BM_DecodeMixed)->Arg(kMiB)->Arg(4 * kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemchrMixed)->Arg(kMiB)->Arg(4 * kMiB)->Unit(benchmark::kMicrosecond);

// Building commands. The console's password is empty by default; an
// eight-character stand-in shows what a set password adds. Floor for each:
// a std::string copied from the finished text of the same command.
const std::string kNoPassword;
const std::string kStandIn(8, 'x');

struct CommandCase
{
    const char *name;
    std::string (*build)(const std::string &password);
};

const CommandCase kCommands[] = {
    {"ReadAllOutputs", [](const std::string &pw) { return protocol::ReadAllOutputsCommand(pw); }},
    {"ReadAllInputs", [](const std::string &pw) { return protocol::ReadAllInputsCommand(pw); }},
    {"ReadAllCounters", [](const std::string &pw) { return protocol::ReadAllCountersCommand(pw); }},
    {"ClearAllCounters", [](const std::string &pw) { return protocol::ClearAllCountersCommand(pw); }},
    {"ReadCounter11", [](const std::string &pw) { return protocol::ReadCounterCommand(11, pw); }},
    {"ClearCounter11", [](const std::string &pw) { return protocol::ClearCounterCommand(11, pw); }},
    {"SwitchOn5", [](const std::string &pw) { return protocol::SwitchOutputOnCommand(5, pw); }},
    {"SwitchOff5", [](const std::string &pw) { return protocol::SwitchOutputOffCommand(5, pw); }},
};

void buildCommand(benchmark::State &state, const CommandCase &command, const std::string &password)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = command.build(password);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(std::int64_t(bytes));
}

void copyCommandText(benchmark::State &state, const CommandCase &command, const std::string &password)
{
    const std::string finished = command.build(password);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text(finished.data(), finished.size());
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(std::int64_t(bytes));
}

std::string commandName(const CommandCase &command, bool standIn)
{
    return std::string("BM_Command/") + command.name + (standIn ? "/pw8" : "/pw0");
}

std::string copyName(const CommandCase &command, bool standIn)
{
    return std::string("BM_CopyText/") + command.name + (standIn ? "/pw8" : "/pw0");
}

void registerCommandBenchmarks()
{
    for (const auto &command : kCommands) {
        for (bool standIn : {false, true}) {
            const std::string &password = standIn ? kStandIn : kNoPassword;
            benchmark::RegisterBenchmark(commandName(command, standIn).c_str(), [&command, &password](benchmark::State &s) {
                buildCommand(s, command, password);
            });
            benchmark::RegisterBenchmark(copyName(command, standIn).c_str(), [&command, &password](benchmark::State &s) {
                copyCommandText(s, command, password);
            });
        }
    }
}

// Prints the usual table and keeps each benchmark's time per iteration (the
// median when repetitions are asked for) for the summary.
class KeepingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    medians[name] = seconds(run);
                else if (run.aggregate_name == "cv")
                    spread[name] = run.real_accumulated_time * 100.0; // a fraction, not a time
            } else if (!medians.count(name) || run.repetitions <= 1) {
                samples[name].push_back(seconds(run));
            }
        }
    }

    // Seconds per iteration.
    double time(const std::string &name) const
    {
        if (auto found = medians.find(name); found != medians.end())
            return found->second;
        if (auto found = samples.find(name); found != samples.end() && !found->second.empty()) {
            auto values = found->second;
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        }
        return 0;
    }

    std::map<std::string, double> spread; // coefficient of variation, percent

private:
    static double seconds(const Run &run)
    {
        return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    std::map<std::string, double> medians;
    std::map<std::string, std::vector<double>> samples;
};

void printRatio(const KeepingReporter &r, const char *label, const std::string &name, const std::string &floorName,
                double bytes)
{
    const double t = r.time(name);
    const double f = r.time(floorName);
    if (t <= 0 || f <= 0)
        return;
    auto rate = [bytes](double s) { return bytes / s / (1 << 20); };
    std::printf("  %-28s %10.1f ns %9.1f MiB/s | floor %10.1f ns %9.1f MiB/s | %7.1fx\n", label, t * 1e9, rate(t),
                f * 1e9, rate(f), t / f);
}

} // namespace

int main(int argc, char **argv)
{
    registerCommandBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nprotocol_bench summary: Decode against one memchr pass over the same bytes (same run)\n");
    printRatio(reporter, "output;0FFF\\r", "BM_DecodeOutput", "BM_MemchrOutput", double(kOutputReply.size()));
    printRatio(reporter, "input;0800\\r", "BM_DecodeInput", "BM_MemchrInput", double(kInputReply.size()));
    printRatio(reporter, "counter3;1234\\r", "BM_DecodeCounter", "BM_MemchrCounter", double(kCounterReply.size()));
    printRatio(reporter, "counter11;4294967295\\r", "BM_DecodeCounter11", "BM_MemchrCounter11",
               double(kCounter11Reply.size()));
    printRatio(reporter, "counter;1;...;12\\r", "BM_DecodeAllCounters", "BM_MemchrAllCounters",
               double(kAllCountersReply.size()));
    printRatio(reporter, "mixed read 1 MiB", "BM_DecodeMixed/1048576", "BM_MemchrMixed/1048576", double(kMiB));
    printRatio(reporter, "mixed read 4 MiB", "BM_DecodeMixed/4194304", "BM_MemchrMixed/4194304", double(4 * kMiB));
    const double one = reporter.time("BM_DecodeMixed/1048576");
    const double four = reporter.time("BM_DecodeMixed/4194304");
    if (one > 0 && four > 0)
        std::printf("  growth: a 4 MiB read takes %.2fx a 1 MiB read (linear: 4x)\n", four / one);

    std::printf("\n  commands (empty password / 8-byte stand-in) against copying the finished text of the same command\n");
    for (const auto &command : kCommands) {
        for (bool standIn : {false, true}) {
            const double t = reporter.time(commandName(command, standIn));
            const double f = reporter.time(copyName(command, standIn));
            if (t > 0 && f > 0)
                std::printf("  %-18s %s %3zu bytes %8.1f ns | floor %6.1f ns | %5.1fx\n", command.name,
                            standIn ? "pw 8" : "pw 0", command.build(standIn ? kStandIn : kNoPassword).size(), t * 1e9,
                            f * 1e9, t / f);
        }
    }
    if (!reporter.spread.empty()) {
        double worst = 0;
        for (const auto &[name, cv] : reporter.spread)
            worst = std::max(worst, cv);
        std::printf("\n  repetitions: the noisiest benchmark varied by %.1f%% (coefficient of variation)\n", worst);
    }
    benchmark::Shutdown();
    return 0;
}
