// Polling at 1 ms: the console's three Polling boxes checked, every reply
// changing all twelve channels, against a module on a thread of its own that
// answers at once. Floor: a bare 1 ms QTimer with an empty slot in the same
// event loop; Qt rounds every timer wait up to a whole millisecond, so even
// it falls short of one tick a millisecond.
#include "Bench.h"
#include "Polling.h"

#include <QApplication>

#include <cstdio>

namespace {

constexpr const char *kUsage = "usage: polling_rate [--seconds N]\n"
                               "  --seconds N  length of the floor's run and of the console's (10)\n";
constexpr int kIntervalMs = 1;
constexpr double kGoalPercent = 95;

void print(const char *what, const bench::PollingResult &r)
{
    std::printf("  %-34s %6.1f%% of %llu ticks due   tick gaps p99 %5.2f ms, max %6.2f ms   CPU %5.1f%%\n", what,
                r.ticksPercent(), (unsigned long long)r.ticksDue, r.gapP99Ms, r.gapMaxMs, r.cpuPercent);
}

} // namespace

int main(int argc, char **argv)
{
    long long seconds = 10;
    bench::readOptions(argc, argv, kUsage, {{"--seconds", &seconds}});
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    std::printf("polling_rate: %d ms polling, every reply changes all 12 channels; module on 127.0.0.1, own thread\n"
                "  %s, Qt %s, platform %s\n\n",
                kIntervalMs, bench::machine().c_str(), qVersion(), qPrintable(QGuiApplication::platformName()));
    const bench::PollingResult floor = bench::runTimerFloor(kIntervalMs, int(seconds));
    print("bare QTimer (floor)", floor);
    const bench::PollingResult console =
        bench::runPolling(kIntervalMs, bench::ReplyMode::Changing, int(seconds));
    if (!console.ok)
        return 1;
    print("console", console);
    std::printf("\n  console ticks = %.2fx the floor's (goal >= %.0f%% of ticks due: %s); %.0f commands/s; "
                "every reply shown: %s; error boxes: %d\n  load %s\n",
                console.ticksPercent() / floor.ticksPercent(), kGoalPercent,
                console.ticksPercent() >= kGoalPercent ? "met" : "missed", console.commandsPerSecond,
                console.everyReplyShown ? "yes" : "NO", console.errorBoxes, bench::loadAverage().c_str());
    return console.everyReplyShown && console.errorBoxes == 0 ? 0 : 1;
}
