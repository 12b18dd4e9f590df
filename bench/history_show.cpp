// How soon the History window shows a day of a module whose 36 channels all
// change every second (some 3.1 million rows), and an hour of it zoomed
// into: from asking for the span to the plot painted, the read made on the
// window's reader thread and its slice come back to the event loop, against
// the floor of a bare SQLite query of the rows the reader reads for it (the
// level it picks for the plot's width), in the same run.
//
// The day (bench/common/HistoryDay.h: some 3.1 million changes) is written
// through the store into a new file under /var/tmp first.
//
//   history_show [--runs N]
#include "Bench.h"
#include "HistoryDay.h"
#include "HistoryPlot.h"
#include "HistoryReader.h"
#include "HistoryWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

using history::Millis;

constexpr const char *kUsage = "usage: history_show [--runs N] [--steps N]\n"
                               "  --runs N   times each span is shown (9)\n"
                               "  --steps N  mouse steps of the drag and the zoom (200)\n";
constexpr Millis kHour = 3'600'000;
// A day must show within this.
constexpr Millis kLimit = 200;
// Dragging and zooming a day must stay above this.
constexpr double kLeastFrames = 30;

// Runs the event loop until the window draws a slice read for its span
// shown, the newest asked; false when none came within the deadline.
bool waitShown(HistoryWindow &window)
{
    constexpr int kDeadlineMs = 30'000;
    const auto shown = [&window] {
        return !window.reading() && window.plot().slice().from == window.from()
               && window.plot().slice().to == window.to();
    };
    if (shown())
        return true;
    QEventLoop loop;
    QObject::connect(&window, &HistoryWindow::sliceShown, &loop, [&] {
        if (shown())
            loop.quit();
    });
    QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
    loop.exec();
    return shown();
}

// The floor: the rows of one level over the span, every column read, bare.
double bareQueryMs(const QString &file, history::Level level, Millis from, Millis to, long long *rows)
{
    const QString connection = QStringLiteral("history_show_floor");
    double ms = 0;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(file);
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        database.open();
        QSqlQuery query(database);
        query.setForwardOnly(true);
        const bool changes = level == history::Level::Changes;
        const char *table = level == history::Level::Minutes ? "minutes" : "hours";
        // The module is the file's only one: its id is 1.
        query.prepare(changes ? QStringLiteral("SELECT slot, at, value, total FROM changes WHERE module = 1"
                                               " AND slot = ? AND at >= ? AND at < ?")
                              : QStringLiteral("SELECT slot, start, known, on_ms, vmin, vmax, vlast FROM %1"
                                               " WHERE module = 1 AND slot = ? AND start >= ? AND start < ?")
                                    .arg(QLatin1String(table)));
        QElapsedTimer timer;
        timer.start();
        *rows = 0;
        double sum = 0;
        for (int slot = 0; slot < history::kChannelCount; ++slot) {
            query.bindValue(0, slot);
            query.bindValue(1, qint64(from));
            query.bindValue(2, qint64(to));
            query.exec();
            while (query.next()) {
                for (int column = 0; column < (changes ? 4 : 7); ++column)
                    sum += query.value(column).toDouble();
                ++*rows;
            }
        }
        ms = double(timer.nsecsElapsed()) / 1e6;
        if (sum == 0.5)
            std::printf(" ");
    }
    QSqlDatabase::removeDatabase(connection);
    return ms;
}

const char *levelName(history::Level level)
{
    switch (level) {
    case history::Level::Changes:
        return "every change";
    case history::Level::Minutes:
        return "minutes";
    case history::Level::Hours:
        break;
    }
    return "hours";
}

} // namespace

int main(int argc, char **argv)
{
    long long runs = 9, steps = 200;
    bench::readOptions(argc, argv, kUsage, {{"--runs", &runs}, {"--steps", &steps}});
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::printf("history_show: a day of 1 Hz changes on 36 channels shown in the History window, against a bare\n"
                "  query of the rows read; %s, Qt %s, platform %s\n",
                bench::machine().c_str(), qVersion(), qPrintable(QGuiApplication::platformName()));
    QDir(QStringLiteral("/var/tmp")).mkpath(QStringLiteral("."));
    QTemporaryDir dir(QStringLiteral("/var/tmp/mirad-history-show-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "history_show: cannot make a folder under /var/tmp\n");
        return 1;
    }
    const QString file = dir.filePath(QStringLiteral("history.db"));
    const bench::HistoryDay day;
    std::printf("  writing the day through the store...\n");
    std::fflush(stdout);
    QElapsedTimer written;
    written.start();
    if (const QString why = bench::writeHistoryDay(file, day); !why.isEmpty()) {
        std::fprintf(stderr, "history_show: %s\n", qPrintable(why));
        return 1;
    }
    std::printf("  written in %.1f s\n", double(written.elapsed()) / 1000);
    const Millis start = day.start;
    const Millis length = day.length;

    HistoryWindow window;
    window.setClock([end = start + length] { return end; });
    QSignalSpy opened(&window, &HistoryWindow::fileOpened);
    window.openFile(file);
    if (!opened.wait(30'000) || !opened.first().at(1).toString().isEmpty()) {
        std::fprintf(stderr, "history_show: the window did not open %s\n", qPrintable(file));
        return 1;
    }
    // As large as a 1600x1000 screen takes it.
    window.resize(1580, 940);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    const int columns = window.plot().plotArea().width();
    QString why;
    auto reader = history::HistoryReader::open(file, &why);
    if (!reader) {
        std::fprintf(stderr, "history_show: %s\n", qPrintable(why));
        return 1;
    }

    const struct
    {
        const char *name;
        Millis from;
        Millis to;
    } spans[] = {
        {"the day", start, start + length},
        {"an hour zoomed into", start + 12 * kHour, start + 13 * kHour},
    };
    std::printf("\n  %-22s %-14s %10s %12s %14s %8s\n", "span", "level read", "rows", "floor ms", "window ms", "ratio");
    bool ok = true;
    for (const auto &span : spans) {
        const history::Level level = reader->levelFor(day.module, span.from, span.to, columns);
        std::vector<double> floors, shown;
        long long rows = 0;
        for (long long run = 0; run < runs; ++run) {
            floors.push_back(bareQueryMs(file, level, span.from, span.to, &rows));
            // Away first, so that each run reads afresh.
            window.showSpan(span.from - 2 * length, span.from - length);
            if (!waitShown(window))
                return 1;
            window.plot().repaint();
            QElapsedTimer timer;
            timer.start();
            window.showSpan(span.from, span.to);
            if (!waitShown(window)) {
                std::fprintf(stderr, "history_show: %s was not shown\n", span.name);
                return 1;
            }
            window.plot().repaint();
            shown.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        const double floor = bench::median(floors);
        const double window = bench::median(shown);
        std::printf("  %-22s %-14s %10lld %12.1f %14.1f %7.2fx\n", span.name, levelName(level), rows, floor, window,
                    window / floor);
        if (span.to - span.from == length && window > kLimit)
            ok = false;
    }
    std::printf("\n  a day shown within %lld ms: %s (columns %d)\n", static_cast<long long>(kLimit),
                ok ? "yes" : "NO", columns);

    // The day dragged and zoomed with the mouse in the window, as an operator
    // does: each step drawn at once from what was read, reading again at
    // most every HistoryWindow::kReadDelay between steps, on the reader
    // thread while the loop goes on drawing; a read counts once drawn.
    HistoryPlot &plot = window.plot();
    const QRect area = plot.plotArea();
    const auto mouse = [&plot](QEvent::Type type, double x, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF at(x, plot.plotArea().center().y());
        QMouseEvent event(type, at, plot.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&plot, &event);
    };
    const auto framesPerSecond = [&](const std::function<void(int)> &step) {
        window.showSpan(start, start + length);
        waitShown(window);
        plot.repaint();
        int reads = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&window, &HistoryWindow::sliceShown, &window, [&reads] { ++reads; });
        QElapsedTimer timer;
        timer.start();
        for (int frame = 0; frame < steps; ++frame) {
            step(frame);
            plot.repaint();
            QCoreApplication::processEvents();
        }
        QObject::disconnect(counting);
        const double perSecond = double(steps) * 1e9 / double(timer.nsecsElapsed());
        return std::pair(perSecond, reads);
    };
    const double middle = area.left() + area.width() / 2.0;
    const auto [panned, panReads] = framesPerSecond([&](int frame) {
        // Back and forth by 4 pixels a step, the button held throughout.
        if (frame == 0)
            mouse(QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
        const int phase = frame % 100;
        const double x = middle + 4.0 * (phase < 50 ? phase : 100 - phase);
        mouse(QEvent::MouseMove, x, Qt::NoButton, Qt::LeftButton);
        if (frame == steps - 1)
            mouse(QEvent::MouseButtonRelease, x, Qt::LeftButton, Qt::NoButton);
    });
    const auto [zoomed, zoomReads] = framesPerSecond([&](int frame) {
        // A notch in, then out, about the middle.
        const QPointF at(middle, area.center().y());
        QWheelEvent wheel(at, plot.mapToGlobal(at), QPoint(), QPoint(0, (frame / 10) % 2 ? -120 : 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&plot, &wheel);
    });
    std::printf("  the day dragged in the window: %.1f frames a second (%d reads in %lld frames)\n", panned, panReads,
                steps);
    std::printf("  the day zoomed in the window:  %.1f frames a second (%d reads in %lld frames)\n", zoomed, zoomReads,
                steps);
    const bool smooth = panned >= kLeastFrames && zoomed >= kLeastFrames;
    std::printf("  above %.0f frames a second: %s\n", kLeastFrames, smooth ? "yes" : "NO");
    return ok && smooth ? 0 : 1;
}
