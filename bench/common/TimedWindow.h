#pragma once

#include "Bench.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace bench {

// How long a window stays shown and idle before its memory is read.
constexpr int kIdleMs = 1000;

inline constexpr const char *kTimedWindowUsage =
    "usage: %s --t0 NS [--width N --height N]\n"
    "  started by startup_memory: prints the time from NS (CLOCK_MONOTONIC) to the window's first\n"
    "  frame, the CPU time taken by then, and its peak resident memory once shown and idle\n";

// A "Vm..." line of /proc/self/status in KiB.
inline long statusKiB(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// The CPU time the process (all its threads) has taken so far: unlike the
// time to the first frame, it leaves out the waits for a CPU on a loaded
// machine.
inline double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The first frame is on the screen once the event loop is back after the
// first paint event of the window or a child of it: by then every widget of
// that frame has painted and the backing store has been flushed.
class FirstFrame : public QObject
{
public:
    FirstFrame(QWidget &window, std::function<void()> shown) : m_window(window), m_shown(std::move(shown))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && (watched == &m_window || m_window.isAncestorOf(static_cast<QWidget *>(watched)))) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, m_shown);
        }
        return false;
    }

private:
    QWidget &m_window;
    std::function<void()> m_shown;
};

// What a timed program starts: its window, what owns it, and how it is
// shown (window->show() when empty).
struct TimedStart
{
    std::shared_ptr<void> owner;
    QWidget *window = nullptr;
    std::function<void()> show;
};

// The main of the programs startup_memory times: makes the window, shows it
// and prints "key=value" lines for the launcher.
inline int runTimedStart(int argc, char **argv, const std::function<TimedStart()> &start)
{
    long long t0 = 0, width = 0, height = 0;
    char usage[512];
    std::snprintf(usage, sizeof usage, kTimedWindowUsage, argv[0]);
    readOptions(argc, argv, usage, {{"--t0", &t0}, {"--width", &width}, {"--height", &height}});
    QApplication application(argc, argv);
    const TimedStart started = start();
    QWidget *window = started.window;
    if (width > 0 && height > 0)
        window->resize(int(width), int(height));
    FirstFrame frame(*window, [&] {
        std::printf("frame_ms=%.3f\ncpu_ms=%.3f\nwidth=%d\nheight=%d\n", double(nowNs() - t0) / 1e6, cpuMs(),
                    window->width(), window->height());
        QTimer::singleShot(kIdleMs, &application, [] {
            std::printf("vmhwm_kib=%ld\n", statusKiB("VmHWM"));
            QApplication::quit();
        });
    });
    if (started.show)
        started.show();
    else
        window->show();
    return application.exec();
}

// The same for a window alone.
inline int runTimedWindow(int argc, char **argv, const std::function<std::unique_ptr<QWidget>()> &makeWindow)
{
    return runTimedStart(argc, argv, [&] {
        std::shared_ptr<QWidget> window = makeWindow();
        QWidget *shown = window.get();
        return TimedStart{std::move(window), shown, {}};
    });
}

} // namespace bench
