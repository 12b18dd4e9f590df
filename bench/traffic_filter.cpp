// What the traffic view's filter and the link statistics cost on a full
// record: sifting 10,000 lines again when the filter text changes, a batch
// of new lines sifted as it is appended, and the statistics' work per line.
#include "LinkStatistics.h"
#include "TrafficModel.h"
#include "TrafficRecord.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A polling console's traffic: three commands, then the module's read.
void poll(TrafficRecord &record, int ticks)
{
    // Each tick adds four lines, three commands and one read carrying all three replies, so
    // callers divide the number of lines they want by four.
    for (int tick = 0; tick < ticks; ++tick) {
        record.command("GET /output?PW=secret&", "secret", true);
        record.command("GET /input?PW=secret&", "secret", true);
        record.command("GET /counter?PW=secret&", "secret", true);
        record.read("output;0000\rinput;0D40\rcounter;0;1;1;2;2;3;3;2;2;1;1;" + std::to_string(tick % 10) + "\r");
    }
}

void BM_RefilterFullRecord(benchmark::State &state)
{
    TrafficRecord record;
    // Fills the record to its capacity: 10,000 lines take 2,500 ticks.
    poll(record, int(TrafficRecord::kCapacity / 4));
    TrafficModel model(record);
    model.appendUpTo(record.lastNumber());
    bool set = false;
    for (auto _ : state) {
        // Alternating makes every iteration a real change of the filter text. The time reported is
        // therefore the mean of setting a filter and clearing it.
        set = !set;
        model.setFilter(set ? QStringLiteral("COUNTER;0;1") : QString());
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.SetLabel("10000 lines, filter set and cleared in turn");
}
BENCHMARK(BM_RefilterFullRecord)->Unit(benchmark::kMillisecond);

void BM_AppendBatchFiltered(benchmark::State &state)
{
    TrafficRecord record;
    poll(record, int(TrafficRecord::kCapacity / 4));
    TrafficModel model(record);
    // Set before the first append, so that the lines already held are sifted as well as the new
    // ones.
    model.setFilter(state.range(0) ? QStringLiteral("input;") : QString());
    model.appendUpTo(record.lastNumber());
    for (auto _ : state) {
        // Recording the 100 lines is timed along with the model's work. The record is already
        // full, so each batch pushes out old lines, which the model drops before it takes the new
        // ones.
        poll(record, 25); // the 100 lines of a flood's batch
        model.dropLost();
        benchmark::DoNotOptimize(model.appendUpTo(record.lastNumber()));
    }
    state.SetLabel(state.range(0) ? "100 lines, filter set" : "100 lines, no filter");
}
BENCHMARK(BM_AppendBatchFiltered)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LinkStatisticsPerLine(benchmark::State &state)
{
    qint64 now = 1'700'000'000'000;
    // Both clocks read now by reference, so the record's time moves only when this function moves
    // it.
    TrafficRecord record([&now] { return now; }, [&now] { return now; });
    LinkStatistics statistics;
    // Passes the Connected event on to the statistics. The timed loop calls add() directly
    // instead, which leaves the record's own cost out.
    const auto listener = record.addLineListener([&statistics](const TrafficRecord::Line &line) { statistics.add(line); });
    LinkEvent connected;
    connected.kind = LinkEvent::Kind::Connected;
    connected.address = "127.0.0.1";
    record.link(connected);
    TrafficRecord::Line sent;
    sent.kind = TrafficRecord::Kind::Sent;
    TrafficRecord::Line received;
    received.kind = TrafficRecord::Kind::Received;
    for (auto _ : state) {
        // One millisecond polling: a minute's window holds 60,000 samples.
        now += 1;
        sent.elapsed = now;
        statistics.add(sent);
        // Each reply comes 1 ms after its command, the same millisecond as the next command, so
        // the times never run backwards.
        received.elapsed = now + 1;
        statistics.add(received);
    }
    // The listener refers to statistics, which is destroyed before record, so it is removed first.
    record.removeLineListener(listener);
    // Two lines per iteration, so the rate reads as lines per second.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LinkStatisticsPerLine);

void BM_ReplyTimesOfAFullMinute(benchmark::State &state)
{
    LinkStatistics statistics;
    TrafficRecord::Line line;
    qint64 now = 1'700'000'000'000;
    // Built outside the timed loop: 60,000 pairs with commands 1 ms apart, each reply stamped 0 to
    // 6 ms after its command in a repeating cycle.
    for (int n = 0; n < 60'000; ++n) {
        line.kind = TrafficRecord::Kind::Sent;
        line.elapsed = ++now;
        statistics.add(line);
        line.kind = TrafficRecord::Kind::Received;
        line.elapsed = now + n % 7;
        statistics.add(line);
    }
    // now stays at the last command's time, so every iteration asks about the same minute.
    for (auto _ : state)
        benchmark::DoNotOptimize(statistics.replyTimes(now));
    state.SetLabel("60000 samples: what the open view does once a second");
}
BENCHMARK(BM_ReplyTimesOfAFullMinute)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
