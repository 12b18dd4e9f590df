// How fast a day of a module's 36 channels is drawn, two ways, on the same
// data: the History window's own plot (a widget painting lanes and lines with
// QPainter, one stroke or bar per run of pixel columns), and, where Qt Charts
// is installed, a QChartView with one series per channel (min and max of each
// pixel column as two points, each lane on its own band of one chart). The
// floor is a widget of the same size that only fills itself, measured in the
// same run.
//
// Each arm is repainted over and over while standing still, while panning
// (a step of 1/50 of the span each frame, back and forth) and while zooming
// (a wheel notch in, then out, about the middle); frames per second are
// repaints finished per second of wall time, each repaint pushed to the
// screen (run it under Xvfb with QT_QPA_PLATFORM=xcb for a real X server).
#include "Bench.h"
#include "HistoryPlot.h"
#include "PlotColumns.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

#ifdef HISTORY_DRAW_CHARTS
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using history::Millis;

constexpr const char *kUsage = "usage: history_draw [--frames N] [--width N]\n"
                               "  --frames N  repaints of each arm in each motion (300)\n"
                               "  --width N   the plot's width in pixels (1400)\n";
constexpr Millis kMinute = 60 * 1000;
constexpr Millis kDay = 24 * 60 * kMinute;
constexpr int kHeight = 760;
// Panning and zooming a day must stay above this.
constexpr double kLeastFrames = 30;
// 2027-01-04 00:00 UTC.
constexpr Millis kStart = 1799020800000;

// A day of 1 Hz changes as the store sums it up per minute: each output and
// input toggling with a period of its own (a second to an hour), each counter
// counting at a rate of its own, and two gaps of no module.
history::HistorySlice dayOfChanges()
{
    history::HistorySlice slice;
    slice.from = kStart;
    slice.to = kStart + kDay;
    slice.level = history::Level::Minutes;
    QRandomGenerator random(36);
    const auto gap = [](Millis at) {
        return (at >= kStart + 5 * 60 * kMinute && at < kStart + 6 * 60 * kMinute) ||
               (at >= kStart + 15 * 60 * kMinute && at < kStart + 15 * 60 * kMinute + 20 * kMinute);
    };
    for (int slot = 0; slot < history::kChannelCount; ++slot) {
        auto &stretches = slice.channels[std::size_t(slot)];
        const bool counter = slot >= 2 * history::kChannelsPerGroup;
        const int period = 1 + int(random.bounded(3600)); // seconds between toggles
        double count = 0;
        for (Millis at = kStart; at < kStart + kDay; at += kMinute) {
            history::Stretch minute{.from = at, .to = at + kMinute};
            if (!gap(at)) {
                minute.known = kMinute;
                const Millis second = (at - kStart) / 1000;
                if (!counter) {
                    int on = 0;
                    for (int s = 0; s < 60; ++s)
                        on += int(((second + s) / period) % 2);
                    minute.on = on * 1000;
                } else {
                    minute.min = count;
                    count += random.bounded(60 * (slot % 5 + 1));
                    minute.max = minute.last = count;
                }
            }
            stretches.push_back(minute);
        }
    }
    return slice;
}

class Floor : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), palette().base()); }
};

// A way of drawing: shown, then moved one frame's step.
struct Arm
{
    const char *name;
    QWidget *widget;
    // What a frame repaints: the widget, or a view's viewport.
    QWidget *painted;
    std::function<void(int frame)> pan;
    std::function<void(int frame)> zoom;
};

double framesPerSecond(QWidget *widget, long long frames, const std::function<void(int)> &step)
{
    QElapsedTimer timer;
    timer.start();
    for (int frame = 0; frame < frames; ++frame) {
        if (step)
            step(frame);
        widget->repaint();
        QCoreApplication::processEvents();
    }
    return double(frames) * 1e9 / double(timer.nsecsElapsed());
}

// Back and forth, so that the arm stays over the day.
int swing(int frame)
{
    return (frame / 25) % 2 == 0 ? 1 : -1;
}

#ifdef HISTORY_DRAW_CHARTS
// The same day as Qt Charts draws it: per channel one line through each
// pixel column's least and greatest value, on a band of its own.
QChartView *chartOf(const history::HistorySlice &slice, int width)
{
    auto *chart = new QChart;
    chart->legend()->hide();
    auto *time = new QDateTimeAxis;
    time->setFormat(QStringLiteral("HH:mm"));
    time->setRange(QDateTime::fromMSecsSinceEpoch(slice.from), QDateTime::fromMSecsSinceEpoch(slice.to));
    auto *bands = new QValueAxis;
    bands->setRange(0, history::kChannelCount);
    bands->setVisible(false);
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(bands, Qt::AlignLeft);
    const TimeAxis axis(slice.from, slice.to, 0, width);
    for (int slot = 0; slot < history::kChannelCount; ++slot) {
        const auto columns = columnsOf(slice.channels[std::size_t(slot)], slice.level, axis);
        const lanes::Scale scale = lanes::scaleOf(columns);
        const double range = scale.high > scale.low ? scale.high - scale.low : 1;
        const bool counter = slot >= 2 * history::kChannelsPerGroup;
        QList<QPointF> points;
        for (int c = 0; c < width; ++c) {
            const PlotColumn &column = columns[std::size_t(c)];
            if (column.unknown())
                continue;
            const double x = double(axis.columnStart(c));
            const double base = history::kChannelCount - 1 - slot;
            double low = 0, high = 0;
            if (counter) {
                low = (column.min - scale.low) / range;
                high = (column.max - scale.low) / range;
            } else {
                low = column.state() == PlotColumn::State::On ? 1 : 0;
                high = column.state() == PlotColumn::State::Off ? 0 : 1;
            }
            points.append({x, base + 0.1 + 0.8 * low});
            points.append({x, base + 0.1 + 0.8 * high});
        }
        auto *series = new QLineSeries;
        series->replace(points);
        chart->addSeries(series);
        series->attachAxis(time);
        series->attachAxis(bands);
    }
    auto *view = new QChartView(chart);
    return view;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    long long frames = 300, width = 1400;
    bench::readOptions(argc, argv, kUsage, {{"--frames", &frames}, {"--width", &width, 200}});
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::printf("history_draw: a day of 36 channels (per-minute summaries, 1440 a channel) drawn %lldx%d\n"
                "  %s, Qt %s, platform %s\n",
                width, kHeight, bench::machine().c_str(), qVersion(), qPrintable(QGuiApplication::platformName()));

    const history::HistorySlice slice = dayOfChanges();
    std::vector<Arm> arms;

    Floor floor;
    arms.push_back({"floor: a widget that only fills itself", &floor, &floor, {}, {}});

    HistoryPlot plot;
    plot.setSlice(slice);
    plot.setSpan(slice.from, slice.to);
    arms.push_back({"QPainter: the History plot", &plot, &plot,
                    [&plot](int frame) {
                        const Millis step = (plot.to() - plot.from()) / 50 * swing(frame);
                        plot.setSpan(plot.from() + step, plot.to() + step);
                    },
                    [&plot](int frame) {
                        const double factor = swing(frame) > 0 ? HistoryPlot::kZoomPerNotch : 1 / HistoryPlot::kZoomPerNotch;
                        const Millis middle = plot.from() + (plot.to() - plot.from()) / 2;
                        const TimeAxis zoomed = TimeAxis(plot.from(), plot.to(), 0, 1000).zoomed(middle, factor);
                        plot.setSpan(zoomed.from(), zoomed.to());
                    }});

#ifdef HISTORY_DRAW_CHARTS
    QChartView *view = chartOf(slice, plot.plotArea().width() > 1 ? plot.plotArea().width() : int(width));
    arms.push_back({"Qt Charts: a QChartView, 36 line series", view, view->viewport(),
                    [view](int frame) { view->chart()->scroll(view->chart()->plotArea().width() / 50 * swing(frame), 0); },
                    [view](int frame) { view->chart()->zoom(swing(frame) > 0 ? 1 / HistoryPlot::kZoomPerNotch : HistoryPlot::kZoomPerNotch); }});
#else
    std::printf("  (Qt Charts not found when built: its arm is left out)\n");
#endif

    for (Arm &arm : arms) {
        arm.widget->resize(int(width), kHeight);
        arm.widget->show();
        if (!QTest::qWaitForWindowExposed(arm.widget)) {
            std::fprintf(stderr, "history_draw: %s never showed\n", arm.name);
            return 1;
        }
    }
    // The plot's columns are known once it is laid out: the chart takes the same.
    std::printf("\n  %-44s %12s %12s %12s\n", "frames per second", "still", "panning", "zooming");
    double floorStill = 0;
    for (const Arm &arm : arms) {
        arm.widget->raise();
        framesPerSecond(arm.painted, 10, {}); // warm up
        const double still = framesPerSecond(arm.painted, frames, {});
        const double pan = arm.pan ? framesPerSecond(arm.painted, frames, arm.pan) : still;
        const double zoom = arm.zoom ? framesPerSecond(arm.painted, frames, arm.zoom) : still;
        if (!floorStill)
            floorStill = still;
        std::printf("  %-44s %12.1f %12.1f %12.1f   still: %.1fx the floor's frame time%s\n", arm.name, still, pan,
                    zoom, floorStill / still,
                    !arm.pan ? "" : std::min(pan, zoom) >= kLeastFrames ? "; above 30 a second" : "; BELOW 30 a second");
        arm.widget->hide();
    }
    return 0;
}
