#pragma once

#include "Measure.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace bench {

// Notes when the first paint event reaches a window or one of its children,
// and when the event loop is back after it: by then every widget of that
// frame has painted and the frame has gone to the screen (the backing store
// is flushed in the same pass).
class FirstFrame : public QObject
{
public:
    FirstFrame(QWidget *window, std::function<void()> whenPainted)
        : m_window(window)
        , m_whenPainted(std::move(whenPainted))
    {
        qApp->installEventFilter(this);
    }

    std::int64_t paintNs() const { return m_paintNs; }
    std::int64_t frameNs() const { return m_frameNs; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_paintNs == 0 && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget == m_window || m_window->isAncestorOf(widget)) {
                m_paintNs = nowNs();
                QTimer::singleShot(0, this, [this] {
                    m_frameNs = nowNs();
                    qApp->removeEventFilter(this);
                    m_whenPainted();
                });
            }
        }
        return false;
    }

private:
    QWidget *m_window;
    std::function<void()> m_whenPainted;
    std::int64_t m_paintNs = 0;
    std::int64_t m_frameNs = 0;
};

// The options the start-up launcher passes to the programs it times.
struct StartupOptions
{
    std::int64_t t0Ns = 0; // CLOCK_MONOTONIC just before the launcher started us
    int idleMs = 1000;     // time shown and idle before memory is read
    int width = 0, height = 0;
    long polls = 0;        // startup_window only: a compressed polling run
    std::string moduleMode = "changing";
    bool label = false;    // startup_minimal only: one line of text in the window
};

inline StartupOptions parseStartupOptions(int argc, char **argv)
{
    StartupOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--label") == 0)
            options.label = true;
    }
    for (int i = 1; i + 1 < argc; ++i) {
        const char *value = argv[i + 1];
        if (std::strcmp(argv[i], "--t0") == 0)
            options.t0Ns = std::strtoll(value, nullptr, 10);
        else if (std::strcmp(argv[i], "--idle-ms") == 0)
            options.idleMs = std::atoi(value);
        else if (std::strcmp(argv[i], "--size") == 0)
            std::sscanf(value, "%dx%d", &options.width, &options.height);
        else if (std::strcmp(argv[i], "--polls") == 0)
            options.polls = std::atol(value);
        else if (std::strcmp(argv[i], "--module") == 0)
            options.moduleMode = value;
    }
    return options;
}

// One "key=value" line per figure, in milliseconds from t0, for the launcher.
inline void printStartup(const StartupOptions &options, std::int64_t mainNs, std::int64_t appNs, std::int64_t formNs,
                         const FirstFrame &frame, const QWidget &window)
{
    const std::int64_t t0 = options.t0Ns ? options.t0Ns : mainNs;
    auto ms = [t0](std::int64_t t) { return double(t - t0) / 1e6; };
    std::printf("main_ms=%.3f\napp_ms=%.3f\nform_ms=%.3f\npaint_ms=%.3f\nframe_ms=%.3f\nsize=%dx%d\n", ms(mainNs),
                ms(appNs), ms(formNs), ms(frame.paintNs()), ms(frame.frameNs()), window.width(), window.height());
    std::fflush(stdout);
}

inline void printMemory(const char *when)
{
    std::printf("%s_vmhwm_kib=%ld\n%s_vmrss_kib=%ld\n", when, procStatusKiB("VmHWM"), when, procStatusKiB("VmRSS"));
    std::fflush(stdout);
}

} // namespace bench
