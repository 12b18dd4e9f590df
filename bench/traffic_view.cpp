// The traffic view's cost: the console polling with its traffic view open
// against the same with the view closed, in the same run, rounds alternating
// which arm goes first so that a change in the machine's load falls on both.
// The traffic record runs in both arms; the open arm opens the view with its
// button in the status bar once the module has connected.
//
// Two phases, each with every reply changing all twelve channels (the most the
// window has to show): 1 ms polling, commands per second; 250 ms polling (the
// default interval), the console's CPU. The closed arm's CPU is the window's
// own cost at the default interval.
#include "Bench.h"
#include "ConsoleDriver.h"
#include "Polling.h"
#include "Wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWindow>

#include <cstdio>
#include <vector>

namespace {

constexpr const char *kUsage = "usage: traffic_view [--seconds N] [--rounds N]\n"
                               "  --seconds N  length of each run (10)\n"
                               "  --rounds N   runs of each arm in each phase (3)\n";
constexpr int kExposeTimeoutMs = 5000;
// Once shown, the view draws what the record holds before measuring starts.
constexpr int kSettleMs = 300;

struct Phase
{
    int intervalMs;
    bench::ReplyMode mode;
    const char *describe;
};

bool openView(ConsoleDriver &console)
{
    console.control<QAbstractButton>(QStringLiteral("bt_traffic"))->click();
    auto *view = console.form().findChild<QWidget *>(QStringLiteral("TrafficView"));
    const bool shown =
        view && waitUntil([view] { return view->windowHandle() && view->windowHandle()->isExposed(); }, kExposeTimeoutMs);
    waitUntil([] { return false; }, kSettleMs);
    return shown;
}

double medianOf(const std::vector<bench::PollingResult> &runs, double (*figure)(const bench::PollingResult &))
{
    std::vector<double> values;
    for (const auto &run : runs)
        values.push_back(figure(run));
    return bench::median(values);
}

} // namespace

int main(int argc, char **argv)
{
    long long seconds = 10, rounds = 3;
    bench::readOptions(argc, argv, kUsage, {{"--seconds", &seconds}, {"--rounds", &rounds}});
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    std::printf("traffic_view: polling with the traffic view open against closed; module on 127.0.0.1, own thread\n"
                "  %s, Qt %s, platform %s\n",
                bench::machine().c_str(), qVersion(), qPrintable(QGuiApplication::platformName()));
    const Phase phases[] = {
        {1, bench::ReplyMode::Changing, "every reply changes all 12 channels"},
        {250, bench::ReplyMode::Changing, "every reply changes all 12 channels"},
    };
    bool ok = true;
    for (const Phase &phase : phases) {
        std::printf("\n  %d ms polling, %s, %lld s a run:\n", phase.intervalMs, phase.describe, seconds);
        std::vector<bench::PollingResult> arms[2]; // closed, open
        for (long long round = 0; round < rounds; ++round) {
            for (const bool open : {round % 2 == 1, round % 2 == 0}) {
                bool viewShown = true;
                const auto r = bench::runPolling(
                    phase.intervalMs, phase.mode, int(seconds),
                    [open, &viewShown](ConsoleDriver &console) { viewShown = !open || openView(console); });
                ok = ok && r.ok && viewShown && r.everyReplyShown && r.errorBoxes == 0;
                arms[open].push_back(r);
                std::printf("    view %-6s %8.0f commands/s  CPU %5.2f%%  tick gaps p99 %5.2f ms, max %6.2f ms%s\n",
                            open ? "open" : "closed", r.commandsPerSecond, r.cpuPercent, r.gapP99Ms, r.gapMaxMs,
                            viewShown && r.everyReplyShown ? "" : "  (FAILED: view not shown or replies lost)");
            }
        }
        auto rate = [](const bench::PollingResult &r) { return r.commandsPerSecond; };
        auto cpu = [](const bench::PollingResult &r) { return r.cpuPercent; };
        const double openRate = medianOf(arms[1], rate), closedRate = medianOf(arms[0], rate);
        std::printf("    medians: %.0f commands/s open, %.0f closed: %.3fx%s\n", openRate, closedRate,
                    openRate / closedRate, phase.intervalMs == 1 ? " (goal >= 0.95x)" : "");
        std::printf("    medians: CPU %.2f%% open, %.2f%% closed: %+.2f points%s\n", medianOf(arms[1], cpu),
                    medianOf(arms[0], cpu), medianOf(arms[1], cpu) - medianOf(arms[0], cpu),
                    phase.intervalMs == 250 ? " (goals: closed at most 1.5%, open at most +1 point)" : "");
    }
    std::printf("\n  load %s\n", bench::loadAverage().c_str());
    return ok ? 0 : 1;
}
