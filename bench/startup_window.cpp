// The console's window as the program builds it, for startup_memory: reports
// when its first frame is painted (from the launcher's t0), its memory once
// shown and idle and, with --polls N, after a compressed polling run: all
// three Polling boxes at a 1 ms interval against the bench module in a
// process of its own, resident memory sampled every 1000 polls.
#include "ConsoleDriver.h"
#include "FirstFrame.h"
#include "Measure.h"
#include "Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

// At one tick a millisecond this is at best one sample a second. A run shorter than 2000 polls
// gathers fewer than two samples and prints no rss lines.
constexpr long kSampleEvery = 1000;

// Drives the window through its own controls: start() connects the module and ticks the boxes,
// onTick() counts the timer's timeouts and samples memory, and finish() stops the polling, waits
// for the last replies and prints. The connected lambdas hold this, and the class keeps references
// to the console and the options, so all three must outlive the event loop; main keeps them on its
// stack.
class PollingRun
{
public:
    PollingRun(ConsoleDriver &console, const bench::StartupOptions &options)
        : m_console(console)
        , m_options(options)
    {
    }

    // Meant to be called once, from within the running event loop: a failed connection ends the
    // program through QApplication::exit, which does nothing before exec().
    void start()
    {
        auto *timer = m_console.control<QTimer>(QStringLiteral("timer_polling"));
        auto *output0 = m_console.control<QCheckBox>(QStringLiteral("cb_output0"));
        // Counts changes on channel 0 only, with one control for each kind of reply. These signals
        // fire when a value changes, so a reply that repeats the last value adds nothing to
        // m_decoded.
        QObject::connect(output0, &QCheckBox::toggled, output0, [this] { ++m_decoded; });
        QObject::connect(m_console.control<QCheckBox>(QStringLiteral("cb_input0")), &QCheckBox::toggled, output0,
                         [this] { ++m_decoded; });
        QObject::connect(m_console.control<QLineEdit>(QStringLiteral("ed_counter0")), &QLineEdit::textChanged, output0,
                         [this] { ++m_decoded; });

        const quint16 port = m_console.listenOn(QStringLiteral("0"));
        // The order matters: the console must be listening before the module is told the port, and
        // the I/O group becoming enabled within 5 s is taken as the sign that the module has
        // connected. The first step to fail skips the rest.
        if (port == 0
            || !m_module.start(bench::executableDirectory() + "/bench_module", port, m_options.moduleMode.c_str())
            || !waitUntil([&] { return m_console.control<QGroupBox>(QStringLiteral("gb_io"))->isEnabled(); }, 5000)) {
            std::printf("poll_error=the module did not connect\n");
            QApplication::exit(1);
            return;
        }
        // Connected before any box is ticked, so that the first polling timeout is counted.
        QObject::connect(timer, &QTimer::timeout, timer, [this] { onTick(); });
        for (const char *box : {"cb_output_polling", "cb_input_polling", "cb_counter_polling"})
            m_console.control<QCheckBox>(QString::fromLatin1(box))->setChecked(true);
        m_console.control<QLineEdit>(QStringLiteral("ed_interval"))->setText(QStringLiteral("1"));
        // Both clocks start after the setup, which keeps connecting out of the rate and the CPU
        // share.
        m_t0 = bench::nowNs();
        m_cpu0 = bench::processCpuNs();
    }

private:
    void onTick()
    {
        // The timer may fire again while finish() waits for the last replies; returning here keeps
        // m_ticks at the requested number and finish() from running twice.
        if (m_ticks >= m_options.polls)
            return;
        ++m_ticks;
        if (m_ticks % kSampleEvery == 0) {
            m_sampleTicks.push_back(double(m_ticks));
            m_sampleRss.push_back(double(bench::procStatusKiB("VmRSS")));
        }
        if (m_ticks == m_options.polls)
            finish();
    }

    void finish()
    {
        // Read before the boxes are cleared, so that neither that work nor the 300 ms wait counts
        // towards the run.
        const std::int64_t t1 = bench::nowNs();
        const std::int64_t cpu1 = bench::processCpuNs();
        for (const char *box : {"cb_output_polling", "cb_input_polling", "cb_counter_polling"})
            m_console.control<QCheckBox>(QString::fromLatin1(box))->setChecked(false);
        // The last replies come in, then the module is let go.
        QTimer::singleShot(300, qApp, [this, t1, cpu1] {
            m_console.stopListening();
            const std::string counts = m_module.finish();
            const auto sent = bench::ModuleProcess::value(counts, "outputs") + bench::ModuleProcess::value(counts, "inputs")
                              + bench::ModuleProcess::value(counts, "counters");
            // The tick share is measured against one tick per millisecond: 60,000 polls in 62.5 s
            // give 96.0. The CPU share is processor time over elapsed time, so 100 means one core
            // kept busy.
            const double seconds = double(t1 - m_t0) / 1e9;
            std::printf("polls=%ld\npoll_seconds=%.1f\npoll_ticks_percent=%.1f\npoll_cpu_percent=%.1f\n", m_ticks, seconds,
                        100.0 * double(m_ticks) / (seconds * 1000.0), 100.0 * double(cpu1 - m_cpu0) / double(t1 - m_t0));
            // In steady mode the count of changes is not compared with the count of replies sent,
            // as m_decoded sees only values that differ from the one before.
            if (m_options.moduleMode != "steady")
                std::printf("poll_replies_decoded=%llu\npoll_replies_sent=%llu\n", (unsigned long long)m_decoded,
                            (unsigned long long)sent);
            report();
            QApplication::quit();
        });
    }

    void report()
    {
        // Resident memory over the run, leaving out the first tenth (caches
        // filling, the first replies' allocations).
        const std::size_t skip = m_sampleTicks.size() / 10;
        // With 25 samples the first 2 are left out and 23 kept; with fewer than 10 the division
        // gives 0 and none is left out.
        const std::vector<double> x(m_sampleTicks.begin() + long(skip), m_sampleTicks.end());
        const std::vector<double> y(m_sampleRss.begin() + long(skip), m_sampleRss.end());
        // A slope needs two points. It comes out in KiB per poll, as x holds tick numbers, so
        // 0.002 is printed as 20.000 per 10,000 polls.
        if (y.size() >= 2) {
            std::printf("rss_samples=%zu\nrss_first_kib=%.0f\nrss_last_kib=%.0f\nrss_min_kib=%.0f\nrss_max_kib=%.0f\n"
                        "rss_slope_kib_per_10k_polls=%.3f\n",
                        y.size(), y.front(), y.back(), *std::min_element(y.begin(), y.end()),
                        *std::max_element(y.begin(), y.end()), bench::slope(x, y) * 10000.0);
        }
        bench::printMemory("polled");
    }

    ConsoleDriver &m_console;
    const bench::StartupOptions &m_options;
    bench::ModuleProcess m_module;
    long m_ticks = 0;
    std::uint64_t m_decoded = 0;
    std::int64_t m_t0 = 0;
    std::int64_t m_cpu0 = 0;
    std::vector<double> m_sampleTicks;
    std::vector<double> m_sampleRss;
};

} // namespace

int main(int argc, char **argv)
{
    const std::int64_t mainNs = bench::nowNs();
    const auto options = bench::parseStartupOptions(argc, argv);
    QApplication application(argc, argv);
    const std::int64_t appNs = bench::nowNs();
    ConsoleDriver console;
    auto &form = console.form();
    const std::int64_t formNs = bench::nowNs();

    PollingRun polling(console, options);
    // The callback uses frame inside frame's own initializer; this works because the form is not
    // shown, and so not painted, until show() below.
    bench::FirstFrame frame(&form, [&] {
        bench::printStartup(options, mainNs, appNs, formNs, frame, form);
        bench::printMemory("frame");
        // The idle figure is taken before polling starts, so it holds none of the polling's
        // memory. Without --polls the program ends here.
        QTimer::singleShot(options.idleMs, &application, [&] {
            bench::printMemory("idle");
            if (options.polls > 0)
                polling.start();
            else
                QApplication::quit();
        });
    });
    form.show();
    // The status is 1 when the module did not connect and 0 after quit(). Error boxes are only
    // reported and do not change it.
    const int status = application.exec();
    if (!ConsoleDriver::boxes().empty())
        std::printf("error_boxes=%zu\n", ConsoleDriver::boxes().size());
    return status;
}
