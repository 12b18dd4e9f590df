// The floor for start-up and memory: a minimal Qt Widgets program that opens
// one window (the size of the console's, when told) and does nothing else.
// Timed and measured by startup_memory like startup_window. With --label the
// window holds one line of text, so the fonts are loaded as in any window
// that shows text: that is the floor. Without, the window is empty, shown
// for reference.
#include "FirstFrame.h"
#include "Measure.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

int main(int argc, char **argv)
{
    const std::int64_t mainNs = bench::nowNs();
    const auto options = bench::parseStartupOptions(argc, argv);
    QApplication application(argc, argv);
    const std::int64_t appNs = bench::nowNs();
    QWidget window;
    if (options.width > 0 && options.height > 0)
        window.resize(options.width, options.height);
    if (options.label) {
        auto *label = new QLabel(QStringLiteral("Output0"), &window);
        label->move(16, 16);
    }
    const std::int64_t formNs = bench::nowNs();

    bench::FirstFrame frame(&window, [&] {
        bench::printStartup(options, mainNs, appNs, formNs, frame, window);
        bench::printMemory("frame");
        QTimer::singleShot(options.idleMs, &application, [] {
            bench::printMemory("idle");
            QApplication::quit();
        });
    });
    window.show();
    return application.exec();
}
