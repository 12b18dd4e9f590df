// The History plot's parts on slices made here: the time axis, a pixel
// column's sum of the stretches in it, the lanes as drawn (pixels of a grab),
// the mouse's zoom, pan and selection, and the cursor's readout in words.
#include "ChannelNames.h"
#include "CursorReadout.h"
#include "HistoryPlot.h"
#include "LanePainter.h"
#include "PlotColumns.h"
#include "TimeAxis.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using history::Level;
using history::Millis;
using history::Stretch;
using protocol::Group;

// Millis counts milliseconds, so a second is 1000 and an hour 3,600,000. Every span, step and
// tolerance below is built on these.
constexpr Millis kSecond = 1000;
constexpr Millis kMinute = 60 * kSecond;
constexpr Millis kHour = 60 * kMinute;
// 2027-01-04 00:00:00 UTC.
constexpr Millis kStart = 1799020800000;

// A stretch at the finest level: one value throughout.
Stretch held(Millis from, Millis to, double value)
{
    // The whole length counts as known, and as on for any value but zero, so a counter held at 40
    // is "on" throughout just as an input at 1 is. Least, greatest and last are the one value.
    return {.from = from, .to = to, .known = to - from, .on = value != 0 ? to - from : 0,
            .min = value, .max = value, .last = value};
}

Stretch unknown(Millis from, Millis to)
{
    // Only the ends are given; known, on and the values keep their defaults. The tests below
    // expect such a stretch to read as unknown, not as off.
    return {.from = from, .to = to};
}

TEST(HistoryTimeAxis, ZoomKeepsTheTimeUnderThePointerAndPanMovesByThePixelsDragged)
{
    // The axis takes the two times, then its left edge and its width in pixels. An hour over 1000
    // pixels is 3.6 seconds a pixel, with pixel 100 at the start and 1100 at the end.
    const TimeAxis axis(kStart, kStart + kHour, 100, 1000);
    EXPECT_DOUBLE_EQ(axis.x(kStart), 100);
    EXPECT_DOUBLE_EQ(axis.x(kStart + kHour), 1100);
    EXPECT_EQ(axis.at(600), kStart + kHour / 2);

    // Pixel 350 is a quarter of the way along, 15 minutes in. Halving the span has to leave 7.5
    // minutes before the anchor for it to stay at a quarter.
    const Millis anchor = axis.at(350);
    const TimeAxis in = axis.zoomed(anchor, 0.5);
    EXPECT_EQ(in.span(), kHour / 2);
    EXPECT_NEAR(in.x(anchor), 350, 0.01);
    // A factor above 1 widens: four hours, starting an hour before the anchor, which is 45 minutes
    // before kStart.
    const TimeAxis out = axis.zoomed(anchor, 4);
    EXPECT_EQ(out.span(), 4 * kHour);
    EXPECT_NEAR(out.x(anchor), 350, 0.01);
    // Never narrower than a second.
    EXPECT_EQ(axis.zoomed(anchor, 1e-9).span(), TimeAxis::kLeastSpan);

    // Dragged 250 pixels right: a quarter of the hour earlier.
    const TimeAxis panned = axis.panned(250);
    // A positive distance moves the view to earlier times, since the content follows the hand: 250
    // of 1000 pixels is 15 minutes.
    EXPECT_EQ(panned.from(), kStart - kHour / 4);
    EXPECT_EQ(panned.span(), kHour);
}

TEST(HistoryTimeAxis, TicksFallOnRoundLocalTimesAtLeastTheSpacingApart)
{
    // The step is the round one that first reaches 120 pixels. A minute over 600 pixels needs 12
    // seconds, so 15; an hour over 1000 needs 7.2 minutes, so 10; a day needs 2.88 hours, so 3; a
    // week needs about 20 hours, so a day.
    const struct
    {
        Millis span;
        int width;
        Millis step;
    } cases[] = {
        {kMinute, 600, 15 * kSecond},
        {kHour, 1000, 10 * kMinute},
        {24 * kHour, 1000, 3 * kHour},
        {7 * 24 * kHour, 1000, 24 * kHour},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.span);
        // The start is moved off the round times by 7 minutes and 3 seconds, so ticks merely
        // counted from the left edge would fail the check against midnight.
        const TimeAxis axis(kStart + 7 * kMinute + 3 * kSecond, kStart + 7 * kMinute + 3 * kSecond + c.span, 0,
                            c.width);
        const auto ticks = axis.ticks(120);
        ASSERT_GE(ticks.size(), 2u);
        for (std::size_t i = 1; i < ticks.size(); ++i) {
            // Equal steps suppose that the local zone keeps one offset over the span. A clock
            // change of an hour within the week would put two local midnights 23 or 25 hours
            // apart.
            EXPECT_EQ(ticks[i].at - ticks[i - 1].at, c.step);
            EXPECT_GE(axis.x(ticks[i].at) - axis.x(ticks[i - 1].at), 120);
        }
        for (const auto &tick : ticks) {
            // The span is half open: a tick may fall on its first millisecond but not on its end.
            EXPECT_GE(tick.at, axis.from());
            EXPECT_LT(tick.at, axis.to());
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(tick.at).toLocalTime();
            const Millis sinceMidnight = local.time().msecsSinceStartOfDay();
            // Ticks are counted from local midnight, not from the UTC epoch: with a 10 minute step
            // 00:10 gives 600,000 % 600,000 = 0. The cap at a day means that a longer step would
            // still have to fall on midnight.
            EXPECT_EQ(sinceMidnight % std::min(c.step, 24 * kHour), 0) << tick.label.toStdString();
            EXPECT_FALSE(tick.label.isEmpty());
        }
    }
}

TEST(HistoryPlotColumns, EachPixelColumnSumsUpTheStretchesInIt)
{
    // Ten columns of a minute each.
    const TimeAxis axis(kStart, kStart + 10 * kMinute, 0, 10);
    // The stretches are in order and without holes, but end after eight minutes. Columns 8 and 9
    // get no stretch at all and must come out unknown too.
    const std::vector<Stretch> stretches = {
        held(kStart, kStart + 2 * kMinute, 1),                              // columns 0, 1: on
        held(kStart + 2 * kMinute, kStart + 2 * kMinute + 20 * kSecond, 0), // column 2: off, then on: mixed
        held(kStart + 2 * kMinute + 20 * kSecond, kStart + 3 * kMinute, 1),
        held(kStart + 3 * kMinute, kStart + 5 * kMinute, 0),                // columns 3, 4: off
        unknown(kStart + 5 * kMinute, kStart + 7 * kMinute),                // columns 5, 6: unknown
        held(kStart + 7 * kMinute, kStart + 7 * kMinute + 30 * kSecond, 1), // column 7: half unknown, on
        unknown(kStart + 7 * kMinute + 30 * kSecond, kStart + 8 * kMinute),
    };
    const auto columns = columnsOf(stretches, Level::Changes, axis);
    using State = PlotColumn::State;
    const State expected[] = {State::On,      State::On,      State::Mixed,   State::Off,     State::Off,
                              State::Unknown, State::Unknown, State::On,      State::Unknown, State::Unknown};
    ASSERT_EQ(columns.size(), 10u);
    for (int c = 0; c < 10; ++c)
        EXPECT_EQ(columns[std::size_t(c)].state(), expected[c]) << "column " << c;
    // Column 2 adds up two stretches: 20 seconds off and 40 on make the full minute known, with 40
    // seconds of it on. That on is neither zero nor all of known is what makes it mixed.
    EXPECT_DOUBLE_EQ(columns[2].known, double(kMinute));
    EXPECT_DOUBLE_EQ(columns[2].on, double(40 * kSecond));
    // On is weighed against the known time, not against the column's width: 30 seconds on of 30
    // known is plainly on, though the other half minute is unknown.
    EXPECT_DOUBLE_EQ(columns[7].known, double(30 * kSecond));
}

TEST(HistoryPlotColumns, ACounterColumnKeepsItsLeastGreatestAndLastOfManyPoints)
{
    // 600 one-second values over ten columns: 60 a column.
    std::vector<Stretch> stretches;
    for (int s = 0; s < 600; ++s) {
        // One value in each minute is a spike, 517 in the first and 577 in the second; the rest
        // run from 0 to 6. A column that skipped points to save time would miss the spike.
        const double value = (s % 60 == 17) ? 500 + s : s % 7;
        stretches.push_back(held(kStart + s * kSecond, kStart + (s + 1) * kSecond, value));
    }
    const auto columns = columnsOf(stretches, Level::Changes, TimeAxis(kStart, kStart + 10 * kMinute, 0, 10));
    for (int c = 0; c < 10; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(columns[std::size_t(c)].min, 0);
        EXPECT_EQ(columns[std::size_t(c)].max, 500 + 60 * c + 17);
        // The last second of a column is 60c + 59, never the spike: for column 0 it is 59 % 7 = 3,
        // which differs from both the least and the greatest.
        EXPECT_EQ(columns[std::size_t(c)].last, (60 * c + 59) % 7);
    }
}

TEST(HistoryPlotColumns, AMinuteSummaryIsSpreadOverTheColumnsItCovers)
{
    // Zoomed in past the level read: one minute over six columns, on for
    // half of its known 40 seconds.
    const Stretch minute{.from = kStart, .to = kStart + kMinute, .known = 40 * kSecond, .on = 20 * kSecond,
                         .min = 3, .max = 9, .last = 9};
    // Each column spans 10 seconds and takes a sixth of the summary's times, so about 6.67 seconds
    // known and 3.33 on. Times are shared out by overlap, but min and max are not divided: each
    // column keeps 3 and 9.
    const auto columns = columnsOf({minute}, Level::Minutes, TimeAxis(kStart, kStart + kMinute, 0, 6));
    for (const PlotColumn &column : columns) {
        EXPECT_EQ(column.state(), PlotColumn::State::Mixed);
        EXPECT_NEAR(column.known, 40.0 * kSecond / 6, 1e-6);
        EXPECT_EQ(column.min, 3);
        EXPECT_EQ(column.max, 9);
    }
}

// The plot shown offscreen, on a slice made here.
class HistoryPlotTest : public testing::Test
{
protected:
    // The size and span are set before the plot is shown, as the pixel sums below rest on both. A
    // failed assertion here keeps the test's body from running.
    void SetUp() override
    {
        plot.resize(1100, 700);
        plot.setSpan(kStart, kStart + kHour);
        plot.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    }

    // Multiplies before it divides, as whole numbers would otherwise cut the share to 0. The
    // result is rounded down to a pixel, and it uses the plot's present span, so it still fits
    // after a zoom or a pan.
    int xOf(Millis at) const { return plot.plotArea().left() + int((at - plot.from()) * plot.plotArea().width() / (plot.to() - plot.from())); }

    // Delivers the event at once, at mid-height of the plot area. Button is the one that caused
    // the event and buttons are those held after it, so a move names none as its cause.
    void send(QEvent::Type type, double x, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPointF at(x, plot.plotArea().center().y());
        QMouseEvent event(type, at, plot.mapToGlobal(at), button, buttons, modifiers);
        QApplication::sendEvent(&plot, &event);
    }

    // The path is cut into four moves, so a pan has to add up over several events: from 300 to 150
    // it passes 262.5, 225 and 187.5. The last move already reaches toX, and the release adds no
    // distance.
    void drag(double fromX, double toX, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        send(QEvent::MouseButtonPress, fromX, Qt::LeftButton, Qt::LeftButton, modifiers);
        for (int step = 1; step <= 4; ++step)
            send(QEvent::MouseMove, fromX + (toX - fromX) * step / 4, Qt::NoButton, Qt::LeftButton, modifiers);
        send(QEvent::MouseButtonRelease, toX, Qt::LeftButton, Qt::NoButton, modifiers);
    }

    // Each test gets a fixture of its own, so no slice, span or connection carries over. As a
    // widget it needs a QApplication before it is built.
    HistoryPlot plot;
};

TEST_F(HistoryPlotTest, UnknownSpansAreShadedAndHoldNoLine)
{
    history::HistorySlice slice;
    slice.from = kStart;
    slice.to = kStart + kHour;
    const Millis gapFrom = kStart + 20 * kMinute;
    const Millis gapTo = kStart + 30 * kMinute;
    const int counter = history::slot(Group::Counter, 2);
    const int input = history::slot(Group::Input, 5);
    // Both lanes share the same times, but the counter goes 10, 40, gap, 25 and the input on, off,
    // gap, on.
    for (const int slot : {counter, input}) {
        slice.channels[std::size_t(slot)] = {
            held(kStart, kStart + 10 * kMinute, slot == counter ? 10 : 1),
            held(kStart + 10 * kMinute, gapFrom, slot == counter ? 40 : 0),
            unknown(gapFrom, gapTo),
            held(gapTo, kStart + kHour, slot == counter ? 25 : 1),
        };
    }
    plot.setSlice(slice);
    // Lane rectangles and xOf are used directly as pixels of this image, which holds at a device
    // pixel ratio of 1.
    const QImage image = plot.grab().toImage();
    const QColor line{150, 60, 20};

    // Looks for an exact match, so a pixel blended with its background does not count. QRect's
    // bottom is the last row inside the lane, hence the <=.
    const auto columnHolds = [&](int x, const QRect &lane, const QColor &colour) {
        for (int y = lane.top(); y <= lane.bottom(); ++y)
            if (image.pixelColor(x, y) == colour)
                return true;
        return false;
    };
    const QRect counterLane = plot.laneRect(counter);
    const QRect inputLane = plot.laneRect(input);
    // Every pixel of the gap's columns, but those at its edges, is the shade.
    for (int x = xOf(gapFrom) + 2; x < xOf(gapTo) - 1; ++x) {
        // The trimmed edges allow for xOf rounding down. The assertion stops at the first wrong
        // pixel instead of reporting the whole area.
        for (const QRect &lane : {counterLane, inputLane})
            for (int y = lane.top(); y <= lane.bottom(); ++y)
                ASSERT_EQ(image.pixelColor(x, y), lanes::kUnknown) << x << "," << y;
    }
    // Beside it the line is drawn, and the input's bar where it was on.
    for (const Millis at : {kStart + 5 * kMinute, kStart + 15 * kMinute, kStart + 45 * kMinute})
        EXPECT_TRUE(columnHolds(xOf(at), counterLane, line)) << at;
    EXPECT_TRUE(columnHolds(xOf(kStart + 5 * kMinute), inputLane, QColor(46, 139, 87)));
    EXPECT_FALSE(columnHolds(xOf(kStart + 15 * kMinute), inputLane, QColor(46, 139, 87)));
    // The counter's values at the lane's top and foot on its scale: 40 high,
    // 10 low; the line at 10 lies lower than the one at 25.
    const auto lineY = [&](Millis at) {
        // Finds the topmost pixel of the line. Rows grow downwards, so a greater value gives a
        // smaller y; -1 means no line in that column.
        for (int y = counterLane.top(); y <= counterLane.bottom(); ++y)
            if (image.pixelColor(xOf(at), y) == line)
                return y;
        return -1;
    };
    EXPECT_GT(lineY(kStart + 5 * kMinute), lineY(kStart + 45 * kMinute));
    EXPECT_LT(lineY(kStart + 15 * kMinute), lineY(kStart + 45 * kMinute));
}

TEST_F(HistoryPlotTest, AColumnBothOnAndOffIsDrawnMixed)
{
    history::HistorySlice slice;
    slice.from = kStart;
    slice.to = kStart + kHour;
    const int output = history::slot(Group::Output, 0);
    // Changes every second: far more points than pixels.
    for (int s = 0; s < 3600; ++s)
        slice.channels[std::size_t(output)].push_back(held(kStart + s * kSecond, kStart + (s + 1) * kSecond, s % 2));
    plot.setSlice(slice);
    const QImage image = plot.grab().toImage();
    const QRect lane = plot.laneRect(output);
    const QColor mixed = lanes::mixedOf(QColor(47, 111, 181));
    // At under 1100 pixels for 3600 seconds, each pixel covers more than three seconds and so
    // holds both states. Every 37th column is sampled, and rgb() compares the 8-bit channels.
    for (int x = lane.left() + 1; x < lane.right(); x += 37)
        EXPECT_EQ(image.pixelColor(x, lane.center().y()).rgb(), mixed.rgb()) << x;
}

TEST_F(HistoryPlotTest, WheelZoomsAboutThePointerDragPansShiftDragSelects)
{
    std::vector<std::pair<Millis, Millis>> told;
    QObject::connect(&plot, &HistoryPlot::spanChanged, [&](Millis from, Millis to) { told.emplace_back(from, to); });
    const QRect area = plot.plotArea();
    const double x = area.left() + area.width() / 4.0;
    // The axis is rebuilt from the plot's own span and area, and the time under the pointer is
    // taken before the wheel turns, since the zoom changes both ends.
    const Millis under = TimeAxis(plot.from(), plot.to(), area.left(), area.width()).at(x);

    // An angle delta of 120 is one notch of a usual wheel; the pixel delta stays empty.
    QWheelEvent wheel(QPointF(x, area.center().y()), plot.mapToGlobal(QPointF(x, area.center().y())), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&plot, &wheel);
    // The ends are whole milliseconds, so each may be rounded; hence the slack of 2.
    EXPECT_NEAR(double(plot.to() - plot.from()), HistoryPlot::kZoomPerNotch * kHour, 2);
    EXPECT_NEAR(TimeAxis(plot.from(), plot.to(), area.left(), area.width()).x(under), x, 0.01);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.back(), std::pair(plot.from(), plot.to()));

    // Back out by the same notch, the other way.
    QWheelEvent back(QPointF(x, area.center().y()), plot.mapToGlobal(QPointF(x, area.center().y())), QPoint(),
                     QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&plot, &back);
    // The way back must use the inverse factor about the same point, or the hour would not return.
    EXPECT_NEAR(double(plot.from()), double(kStart), 2);
    EXPECT_NEAR(double(plot.to()), double(kStart + kHour), 2);

    // A drag to the right by a fifth of the width shows a fifth earlier.
    plot.setSpan(kStart, kStart + kHour);
    // A fifth of the hour is 12 minutes. The span's length must stay exact, even though the pan
    // arrives in several moves.
    drag(area.left() + 100, area.left() + 100 + area.width() / 5.0);
    EXPECT_NEAR(double(plot.from()), double(kStart - kHour / 5), 2);
    EXPECT_EQ(plot.to() - plot.from(), kHour);

    // Shift held: the span between the two points.
    plot.setSpan(kStart, kStart + kHour);
    const TimeAxis before(plot.from(), plot.to(), area.left(), area.width());
    // Dragged from right to left on purpose: the selection has to put its ends in order, with the
    // smaller time as from. The axis was kept beforehand because the drag replaces the span it is
    // measured on.
    drag(area.left() + 300, area.left() + 150, Qt::ShiftModifier);
    EXPECT_EQ(plot.from(), before.at(area.left() + 150));
    EXPECT_EQ(plot.to(), before.at(area.left() + 300));
}

TEST_F(HistoryPlotTest, PlusMinusZoomAboutTheMiddleAndTheArrowsPan)
{
    // Plus keeps 0.8 of the hour, taking a tenth off each end; Minus divides by 0.8, so 1.25
    // hours, an eighth more at each end. An arrow moves by a tenth, 6 minutes. The span is reset
    // for each key, so the cases do not build on one another.
    const struct
    {
        Qt::Key key;
        Millis from;
        Millis to;
    } cases[] = {
        {Qt::Key_Plus, kStart + Millis(0.1 * kHour), kStart + Millis(0.9 * kHour)},
        {Qt::Key_Minus, kStart - Millis(0.125 * kHour), kStart + Millis(1.125 * kHour)},
        {Qt::Key_Left, kStart - kHour / 10, kStart + kHour - kHour / 10},
        {Qt::Key_Right, kStart + kHour / 10, kStart + kHour + kHour / 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        plot.setSpan(kStart, kStart + kHour);
        QTest::keyClick(&plot, c.key);
        EXPECT_NEAR(double(plot.from()), double(c.from), 2);
        EXPECT_NEAR(double(plot.to()), double(c.to), 2);
    }
}

TEST_F(HistoryPlotTest, TheCursorFollowsThePointerAndLeavesWithIt)
{
    std::vector<Millis> told;
    int left = 0;
    QObject::connect(&plot, &HistoryPlot::cursorMoved, [&](Millis at) { told.push_back(at); });
    QObject::connect(&plot, &HistoryPlot::cursorLeft, [&] { ++left; });
    const Millis at = kStart + 17 * kMinute;
    // No button is held, so this is a hover and not a drag.
    send(QEvent::MouseMove, xOf(at), Qt::NoButton, Qt::NoButton);
    ASSERT_TRUE(plot.cursor());
    // A pixel covers many milliseconds, and xOf rounds down to one, so the time may be off by a
    // pixel's worth, plus 1 for the division's own rounding.
    EXPECT_NEAR(double(*plot.cursor()), double(at), double(kHour / plot.plotArea().width()) + 1);
    ASSERT_EQ(told.size(), 1u);
    // Over the names: no cursor.
    send(QEvent::MouseMove, 2, Qt::NoButton, Qt::NoButton);
    // Pixel 2 lies left of the plot area but still inside the widget, so the cursor must go
    // without the pointer leaving the plot itself.
    EXPECT_FALSE(plot.cursor());
    EXPECT_EQ(left, 1);
}

TEST(HistoryReadout, AChannelAtATimeInWords)
{
    const std::vector<Stretch> changes = {held(kStart, kStart + kMinute, 1), unknown(kStart + kMinute, kStart + 2 * kMinute),
                                          held(kStart + 2 * kMinute, kStart + 3 * kMinute, 0)};
    // The share is taken of the known time: 24 of 60 seconds is 40%, while 30 of 30 is simply
    // "on", though half of that minute is unknown.
    const std::vector<Stretch> minutes = {
        {.from = kStart, .to = kStart + kMinute, .known = kMinute, .on = 24 * kSecond, .min = 0, .max = 1, .last = 1},
        {.from = kStart + kMinute, .to = kStart + 2 * kMinute, .known = 30 * kSecond, .on = 30 * kSecond, .min = 1,
         .max = 1, .last = 1},
    };
    const std::vector<Stretch> counts = {held(kStart, kStart + kMinute, 1234),
                                         {.from = kStart + kMinute, .to = kStart + 2 * kMinute, .known = kMinute,
                                          .min = 2.5, .max = 7.25, .last = 3}};
    using View = history::CounterView;
    // The stretches are held by reference, so the vectors above must outlive the table. Stretches
    // are half open: at two minutes the later one answers, "off", while the end of the last one
    // and the moment before the first are "unknown". A summarised counter gives its last value,
    // then least to greatest.
    const struct
    {
        const std::vector<Stretch> &stretches;
        Level level;
        Millis at;
        Group group;
        View view;
        const char *expected;
    } cases[] = {
        {changes, Level::Changes, kStart, Group::Output, View::Value, "on"},
        {changes, Level::Changes, kStart + kMinute + 5, Group::Output, View::Value, "unknown"},
        {changes, Level::Changes, kStart + 2 * kMinute, Group::Input, View::Value, "off"},
        {changes, Level::Changes, kStart + 3 * kMinute, Group::Input, View::Value, "unknown"},
        {changes, Level::Changes, kStart - 1, Group::Input, View::Value, "unknown"},
        {minutes, Level::Minutes, kStart + 30 * kSecond, Group::Input, View::Value, "on 40%"},
        {minutes, Level::Minutes, kStart + 90 * kSecond, Group::Input, View::Value, "on"},
        {counts, Level::Changes, kStart + 10, Group::Counter, View::Value, "1234"},
        {counts, Level::Minutes, kStart + kMinute, Group::Counter, View::RatePerMinute, "3.00 (2.50 to 7.25)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(CursorReadout::textAt(c.stretches, c.level, c.at, c.group, c.view), QString::fromLatin1(c.expected));
    }
}

} // namespace
