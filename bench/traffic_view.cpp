// The traffic view's cost: the console polling with its traffic view open
// against the same with the view closed, in the same run. Rounds alternate
// which comes first, so a change in the machine's load falls on both.
//
//   traffic_view [--seconds N] [--rounds R] [--fast-interval MS] [--phases LIST] [--arms open|closed]
//
// --arms runs only one arm, for profiling what the view costs.
//
// Phases (LIST is a comma-separated choice, all by default):
//   fast-single   1 ms polling of all three groups, each reply changes
//                 channel 0: commands per second, open against closed
//                 (goal: at least 0.95 of closed)
//   fast-all      the same, each reply changes all twelve channels, the
//                 most the window can have to repaint
//   slow-single   250 ms, the default interval: the console's CPU, open
//                 minus closed (goal: at most 0.5 percentage points)
//
// Both arms record the traffic (the record runs whether the view is open or
// not); the open arm opens the view through its button in the status bar
// once the module has connected, and the run checks that it showed lines.
// The longest gap between polling ticks tells whether the window stayed
// responsive.
#include "Measure.h"
#include "PollingRun.h"
#include "Wait.h"

#include <QApplication>
#include <QEvent>
#include <QListView>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What the view did during one open run.
struct ViewActivity
{
    int paints = 0;    // paint events of its lines
    int linesHeld = 0; // lines it holds at the end
};

// Counts the paint events of the view's lines.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(int &paints, QObject *parent) : QObject(parent), m_paints(paints) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_paints;
        return false;
    }

private:
    int &m_paints;
};

struct Arm
{
    std::vector<bench::PollingResult> runs;
    std::vector<ViewActivity> views;
};

bench::PollingResult runArm(const bench::PollingPhase &phase, int seconds, bool viewOpen, ViewActivity &activity)
{
    if (!viewOpen)
        return bench::runPollingPhase(phase, seconds);
    bench::PollingHooks hooks;
    hooks.beforePolling = [&activity](ConsoleDriver &console) {
        console.control<QToolButton>(QStringLiteral("bt_traffic"))->click();
        auto *view = console.form().findChild<QWidget *>(QStringLiteral("TrafficView"));
        auto *lines = view ? view->findChild<QListView *>(QStringLiteral("traffic_lines")) : nullptr;
        if (!lines) {
            std::fprintf(stderr, "the traffic view did not open\n");
            std::abort();
        }
        // Shown and drawn once before the measurement: what is measured is the
        // view at work, not its opening.
        waitUntil([view] { return view->windowHandle() && view->windowHandle()->isExposed(); }, 5000);
        waitUntil([] { return false; }, 300);
        lines->viewport()->installEventFilter(new PaintCounter(activity.paints, lines));
    };
    hooks.afterMeasuring = [&activity](ConsoleDriver &console) {
        activity.linesHeld = console.form().findChild<QListView *>(QStringLiteral("traffic_lines"))->model()->rowCount();
    };
    return bench::runPollingPhase(phase, seconds, hooks);
}

double medianOf(const std::vector<bench::PollingResult> &runs, double (*figure)(const bench::PollingResult &))
{
    std::vector<double> values;
    for (const auto &run : runs)
        values.push_back(figure(run));
    return bench::median(values);
}

double commandsPerSecond(const bench::PollingResult &r)
{
    return r.commandsPerSecond();
}

double cpu(const bench::PollingResult &r)
{
    return r.cpuPercent;
}

void printRun(const char *arm, int round, const bench::PollingResult &r, const ViewActivity *view)
{
    std::printf("    round %d, view %-6s: %8.0f commands/s, ticks %.1f%% of due, CPU %5.2f%%, tick gaps p99 %.2f ms, "
                "max %.2f ms, error boxes %d",
                round, arm, r.commandsPerSecond(), bench::share(r.ticksDone, r.ticksDue), r.cpuPercent, r.gapP99,
                r.gapMax, r.errors);
    if (view)
        std::printf("; view: %d paints (%.1f/s), %d lines held", view->paints, view->paints / r.seconds,
                    view->linesHeld);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const int seconds = std::max(1, std::atoi(bench::textOption(argc, argv, "--seconds", "10")));
    const int rounds = std::max(1, std::atoi(bench::textOption(argc, argv, "--rounds", "3")));
    const int fastMs = std::max(1, std::atoi(bench::textOption(argc, argv, "--fast-interval", "1")));
    const std::string chosen = bench::textOption(argc, argv, "--phases", "fast-single,fast-all,slow-single");
    const std::string arms = bench::textOption(argc, argv, "--arms", "closed,open");

    std::printf("traffic_view: polling with the traffic view open against closed, module on 127.0.0.1 in a "
                "process of its own\n");
    std::printf("  %s, %d cores, Qt %s, platform %s, load %s\n", bench::cpuModel().c_str(), bench::onlineCores(),
                qVersion(), qPrintable(QGuiApplication::platformName()), bench::loadAverage().c_str());

    const bench::PollingPhase phases[] = {
        {"fast-single", fastMs, "single", "fast polling, each reply changes channel 0"},
        {"fast-all", fastMs, "changing", "fast polling, each reply changes all 12 channels"},
        {"slow-single", 250, "single", "each reply changes channel 0"},
    };
    bool ok = true;
    for (const auto &phase : phases) {
        if (chosen.find(phase.name) == std::string::npos)
            continue;
        std::printf("\n  %s: %d ms, %s, %d s per run, %d rounds:\n", phase.name, phase.intervalMs, phase.describe,
                    seconds, rounds);
        Arm closed, open;
        for (int round = 1; round <= rounds; ++round) {
            const bool openFirst = round % 2 == 0;
            for (const bool viewOpen : {openFirst, !openFirst}) {
                if (arms.find(viewOpen ? "open" : "closed") == std::string::npos)
                    continue;
                ViewActivity activity;
                const bench::PollingResult r = runArm(phase, seconds, viewOpen, activity);
                if (!r.ok) {
                    std::printf("    could not run\n");
                    ok = false;
                    continue;
                }
                Arm &arm = viewOpen ? open : closed;
                arm.runs.push_back(r);
                if (viewOpen) {
                    arm.views.push_back(activity);
                    ok = ok && activity.linesHeld > 0;
                }
                printRun(viewOpen ? "open" : "closed", round, r, viewOpen ? &activity : nullptr);
            }
        }
        if (closed.runs.empty() || open.runs.empty())
            continue;
        const double closedRate = medianOf(closed.runs, commandsPerSecond);
        const double openRate = medianOf(open.runs, commandsPerSecond);
        const double closedCpu = medianOf(closed.runs, cpu);
        const double openCpu = medianOf(open.runs, cpu);
        std::printf("    median: commands/s %.0f open, %.0f closed: %.3fx%s\n", openRate, closedRate,
                    closedRate > 0 ? openRate / closedRate : 0.0, phase.intervalMs == 1 ? " (goal >= 0.95)" : "");
        std::printf("    median: CPU %.2f%% open, %.2f%% closed: %+.2f percentage points%s\n", openCpu, closedCpu,
                    openCpu - closedCpu, phase.intervalMs >= 250 ? " (goal <= +0.5)" : "");
    }
    std::printf("\n  load %s\n", bench::loadAverage().c_str());
    return ok ? 0 : 1;
}
