// Makes the README's screenshots of the History window: a simulated module's
// day written with the store into a scratch file (the module gone for half an
// hour in the night, the link dead for twenty minutes in the afternoon, a
// counter reset at noon), then the window on it, grabbed as it draws:
//
//   day.png       the whole day, gaps and all
//   hour.png      an hour zoomed into, around the counter's reset
//   rates.png     the day with the counters as rates per minute
//
//   mirad-history-shots OUTPUT_FOLDER [CSV_FILE]
//
// With CSV_FILE, the night's export (00:00 to 06:00) is written there too.
#include "CursorReadout.h"
#include "HistoryPlot.h"
#include "HistoryStore.h"
#include "HistoryWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <cstdio>

namespace {

using history::Millis;
using protocol::Group;

constexpr Millis kSecond = 1000;
constexpr Millis kMinute = 60 * kSecond;
constexpr Millis kHour = 60 * kMinute;
constexpr Millis kDay = 24 * kHour;

// The simulated day: lights on outputs 0 and 1 by day, a pump on output 2
// ten minutes every hour, a door on input 0, a float switch chattering on
// input 1, pulses on the counters, many by day, now and then by night.
void writeDay(history::HistoryStore &store, Millis &now, Millis start)
{
    const QString module = QStringLiteral("hall");
    QRandomGenerator random(7);
    const auto gone = [&](Millis at) {
        return (at >= start + 3 * kHour + 10 * kMinute && at < start + 3 * kHour + 40 * kMinute) ||
               (at >= start + 15 * kHour && at < start + 15 * kHour + 20 * kMinute);
    };
    std::array<double, history::kChannelsPerGroup> counts{}, totals{};
    bool away = false;
    for (Millis at = start; at < start + kDay; at += 5 * kSecond) {
        now = at;
        if (gone(at)) {
            if (!away)
                store.markUnknown(module, at);
            away = true;
            continue;
        }
        const bool back = away;
        away = false;
        const Millis ofDay = at - start;
        const bool daytime = ofDay >= 6 * kHour && ofDay < 20 * kHour;
        // Outputs and inputs are written as they are every minute, and
        // whenever they change; the store keeps the changes.
        if (back || ofDay % kMinute == 0) {
            for (int n = 0; n < history::kChannelsPerGroup; ++n) {
                double output = 0;
                if (n < 2)
                    output = daytime ? 1 : 0;
                else if (n == 2)
                    output = (ofDay % kHour) < 10 * kMinute ? 1 : 0;
                else if (n < 6)
                    output = ((ofDay / (kMinute * (17 * n))) % 2) ? 1 : 0;
                store.record(module, Group::Output, n, at, output);
                double input = 0;
                if (n == 0)
                    input = random.bounded(30) == 0 ? 1 : 0;
                else if (n == 2)
                    input = (ofDay % kHour) < 12 * kMinute ? 1 : 0;
                else if (n < 8)
                    input = ((ofDay / (kMinute * (23 * n + 7))) % 2) ? 1 : 0;
                // Input 1 is the float switch, written below.
                if (n != 1)
                    store.record(module, Group::Input, n, at, input);
            }
        }
        // The float switch: each five seconds, now and then by day.
        store.record(module, Group::Input, 1, at, daytime && random.bounded(3) == 0 ? 1 : 0);
        for (int n = 0; n < history::kChannelsPerGroup; ++n) {
            // By night a pulse now and then, by day several each step.
            const int pulses = daytime ? int(random.bounded(6 * (n % 4 + 1))) : int(random.bounded(24) == 0);
            if (n == 3 && ofDay == 12 * kHour + 30 * kMinute)
                counts[std::size_t(n)] = 0; // the module reset: its count starts again
            counts[std::size_t(n)] += pulses;
            totals[std::size_t(n)] += pulses;
            if (pulses || back)
                store.record(module, Group::Counter, n, at, counts[std::size_t(n)], totals[std::size_t(n)]);
        }
        while (store.backedUp())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    now = start + kDay;
}

void pointAt(HistoryPlot &plot, Millis at)
{
    const QRect area = plot.plotArea();
    const double x = area.left() + double(at - plot.from()) * area.width() / double(plot.to() - plot.from());
    const QPointF position(x, area.top() + 40);
    QMouseEvent move(QEvent::MouseMove, position, plot.mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&plot, &move);
}

bool shoot(HistoryWindow &window, const QString &file)
{
    // What the last change asked for is read and drawn first.
    QTest::qWait(300);
    if (!QTest::qWaitFor([&window] { return !window.reading(); }, 10000)) {
        std::fprintf(stderr, "mirad-history-shots: the history is still being read\n");
        return false;
    }
    if (!window.grab().save(file, "PNG")) {
        std::fprintf(stderr, "mirad-history-shots: cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(file));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: mirad-history-shots OUTPUT_FOLDER [CSV_FILE]\n");
        return 2;
    }
    const QDir out(arguments[1]);
    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("history.db"));
    // Yesterday, midnight local time.
    const Millis start = QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0)).toMSecsSinceEpoch();
    {
        Millis now = start;
        history::HistoryStore store([&now] { return now; });
        if (const QString why = store.open(file); !why.isEmpty()) {
            std::fprintf(stderr, "mirad-history-shots: %s\n", qPrintable(why));
            return 1;
        }
        writeDay(store, now, start);
    }

    HistoryWindow window;
    QSignalSpy opened(&window, &HistoryWindow::fileOpened);
    window.openFile(file);
    if (!opened.wait(10000) || !opened.first().at(1).toString().isEmpty())
        return 1;
    window.resize(1500, 900);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    window.showSpan(start, start + kDay);
    pointAt(window.plot(), start + 9 * kHour + 30 * kMinute);
    bool ok = shoot(window, out.filePath(QStringLiteral("history-day.png")));

    window.showSpan(start + 12 * kHour, start + 13 * kHour);
    pointAt(window.plot(), start + 12 * kHour + 40 * kMinute);
    ok = shoot(window, out.filePath(QStringLiteral("history-hour.png"))) && ok;

    for (int counter = 0; counter < history::kChannelsPerGroup; ++counter)
        window.showCounterAs(counter, history::CounterView::RatePerMinute);
    window.showSpan(start, start + kDay);
    pointAt(window.plot(), start + 15 * kHour + 10 * kMinute);
    ok = shoot(window, out.filePath(QStringLiteral("history-rates.png"))) && ok;

    if (arguments.size() > 2) {
        window.showSpan(start, start + 6 * kHour);
        QSignalSpy exported(&window, &HistoryWindow::csvExported);
        window.exportCsv(arguments[2]);
        const QString why = exported.wait(60000) ? exported.first().at(1).toString() : QStringLiteral("no CSV in a minute");
        if (!why.isEmpty()) {
            std::fprintf(stderr, "mirad-history-shots: %s\n", qPrintable(why));
            ok = false;
        } else {
            std::printf("wrote %s\n", qPrintable(arguments[2]));
        }
    }
    return ok ? 0 : 1;
}
