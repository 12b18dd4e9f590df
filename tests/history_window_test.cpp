// The History window on history files written with the store: the ranges,
// the cursor's readout, zoom and pan, the shade of what is not known, the
// CSV and PNG exports through their file dialogs, a file of several modules
// opened, following now; and the console's button and Ctrl+H, which open it
// and leave the console's window as it was.
#include "QtPrinters.h"
#include "ChannelNames.h"
#include "CursorReadout.h"
#include "ErrorReporter.h"
#include "HistoryButton.h"
#include "HistoryPlot.h"
#include "HistoryStore.h"
#include "HistoryWindow.h"
#include "LanePainter.h"
#include "RangeBar.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QSemaphore>
#include <QShortcut>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

namespace {

using history::Millis;
using protocol::Group;

constexpr Millis kSecond = 1000;
constexpr Millis kMinute = 60 * kSecond;
constexpr Millis kHour = 60 * kMinute;
constexpr int kTimeoutMs = 5000;
// 2027-01-04 10:00:00 UTC: the hour the files hold starts here.
constexpr Millis kStart = 1799056800000;
constexpr Millis kNow = kStart + kHour;

const int kOutput = history::slot(Group::Output, 3);
const int kInput = history::slot(Group::Input, 5);
const int kCounter = history::slot(Group::Counter, 2);

// A counter's total runs this far ahead of its value: the module was reset
// before the hour.
constexpr double kTotalAhead = 5000;

// A module's hour as the store writes it: output 3 on from 10 to 25 minutes,
// input 5 on from 5 minutes, counter 2 counting 100, 150, 400; no module
// from 30 to 35 minutes; the store closed at the hour's end.
void writeHour(history::HistoryStore &store, const QString &module, double counterOffset = 0)
{
    const auto count = [&](Millis at, double value) {
        store.record(module, Group::Counter, 2, at, value + counterOffset, value + counterOffset + kTotalAhead);
    };
    store.record(module, Group::Output, 3, kStart, 0);
    store.record(module, Group::Input, 5, kStart, 0);
    count(kStart + kMinute, 100);
    store.record(module, Group::Input, 5, kStart + 5 * kMinute, 1);
    store.record(module, Group::Output, 3, kStart + 10 * kMinute, 1);
    count(kStart + 20 * kMinute, 150);
    store.record(module, Group::Output, 3, kStart + 25 * kMinute, 0);
    store.markUnknown(module, kStart + 30 * kMinute);
    store.record(module, Group::Output, 3, kStart + 35 * kMinute, 0);
    store.record(module, Group::Input, 5, kStart + 35 * kMinute, 1);
    count(kStart + 35 * kMinute, 150);
    count(kStart + 40 * kMinute, 400);
}

// Writes the modules' hours into a file of the directory; empty when that failed.
QString historyFile(const QTemporaryDir &dir, const QStringList &modules)
{
    const QString file = dir.filePath(QStringLiteral("history.db"));
    history::HistoryStore store([] { return kNow; });
    if (const QString why = store.open(file); !why.isEmpty()) {
        ADD_FAILURE() << why.toStdString();
        return {};
    }
    for (int m = 0; m < modules.size(); ++m)
        writeHour(store, modules[m], 1000 * m);
    return file;
}

// Reads back what the dialog of that name does once it is open: `act` fills
// it in.
template<typename Act>
bool answerDialog(QWidget *window, const QString &name, Act act)
{
    QFileDialog *dialog = nullptr;
    if (!QTest::qWaitFor([&] { return (dialog = window->findChild<QFileDialog *>(name)) && dialog->isVisible(); },
                         kTimeoutMs))
        return false;
    act(*dialog);
    return true;
}

class HistoryWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The file dialogs are Qt's own, which a test can fill in.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        ASSERT_TRUE(m_dir.isValid());
        ErrorReporter::instance().setPresenter(
            [this](ErrorReporter::Box, const QString &, const QString &text) { boxes.append(text); });
    }

    void TearDown() override { ErrorReporter::instance().setPresenter({}); }

    // The console's window on its own file, the clock at `now`.
    void showLive(const QString &file)
    {
        window.setClock([this] { return now; });
        window.setHistoryFile(file);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        click("bt_last_hour");
    }

    void click(const char *button)
    {
        auto *target = window.findChild<QPushButton *>(QString::fromLatin1(button));
        ASSERT_NE(target, nullptr) << button;
        QTest::mouseClick(target, Qt::LeftButton);
    }

    HistoryPlot &plot() const { return window.plot(); }
    int xOf(Millis at) const
    {
        const QRect area = plot().plotArea();
        return area.left() + int((at - plot().from()) * area.width() / (plot().to() - plot().from()));
    }
    void pointAt(Millis at)
    {
        const QPointF position(xOf(at), plot().plotArea().center().y());
        QMouseEvent move(QEvent::MouseMove, position, plot().mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&plot(), &move);
    }
    // Waits until what is drawn was read for the span shown, the newest read
    // asked (of the module and counter views chosen) drawn.
    bool readForSpan() const
    {
        return QTest::qWaitFor(
            [this] {
                return !window.reading() && plot().slice().from == plot().from() && plot().slice().to == plot().to();
            },
            kTimeoutMs);
    }

    QTemporaryDir m_dir;
    Millis now = kNow;
    HistoryWindow window;
    QStringList boxes;
};

TEST_F(HistoryWindowTest, TheRangeButtonsAndATypedRangeSetTheSpanShown)
{
    const QString file = historyFile(m_dir, {QStringLiteral("hall")});
    ASSERT_FALSE(file.isEmpty());
    showLive(file);

    const struct
    {
        const char *button;
        Millis span;
    } lasts[] = {
        {"bt_last_hour", kHour},
        {"bt_last_day", 24 * kHour},
        {"bt_last_week", 7 * 24 * kHour},
    };
    for (const auto &last : lasts) {
        SCOPED_TRACE(last.button);
        click(last.button);
        EXPECT_EQ(window.to(), now);
        EXPECT_EQ(window.from(), now - last.span);
        EXPECT_TRUE(window.following());
        EXPECT_TRUE(readForSpan());
    }
    // All: from the first time recorded up to now.
    click("bt_all");
    EXPECT_EQ(window.from(), kStart);
    EXPECT_EQ(window.to(), now);

    // Typed: ten minutes in the past, which no longer follows.
    auto *from = window.findChild<QDateTimeEdit *>("ed_from");
    auto *to = window.findChild<QDateTimeEdit *>("ed_to");
    ASSERT_TRUE(from && to);
    from->setDateTime(QDateTime::fromMSecsSinceEpoch(kStart + 5 * kMinute));
    to->setDateTime(QDateTime::fromMSecsSinceEpoch(kStart + 15 * kMinute));
    click("bt_show_range");
    EXPECT_EQ(window.from(), kStart + 5 * kMinute);
    EXPECT_EQ(window.to(), kStart + 15 * kMinute);
    EXPECT_FALSE(window.following());
    EXPECT_TRUE(readForSpan());
}

TEST_F(HistoryWindowTest, TheCursorReadsEveryChannelAtItsTime)
{
    const QString file = historyFile(m_dir, {QStringLiteral("hall")});
    ASSERT_FALSE(file.isEmpty());
    showLive(file);
    ASSERT_TRUE(readForSpan());

    const struct
    {
        Millis at;
        const char *output;
        const char *input;
        const char *counter;
    } cases[] = {
        {kStart + 3 * kMinute, "off", "off", "100"},
        {kStart + 15 * kMinute, "on", "on", "100"},
        {kStart + 22 * kMinute, "on", "on", "150"},
        {kStart + 27 * kMinute, "off", "on", "150"},
        {kStart + 32 * kMinute, "unknown", "unknown", "unknown"},
        {kStart + 45 * kMinute, "off", "on", "400"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.at - kStart) / kMinute);
        pointAt(c.at);
        ASSERT_TRUE(plot().cursor());
        EXPECT_EQ(window.readout().valueText(kOutput), QString::fromLatin1(c.output));
        EXPECT_EQ(window.readout().valueText(kInput), QString::fromLatin1(c.input));
        EXPECT_EQ(window.readout().valueText(kCounter), QString::fromLatin1(c.counter));
        // A channel never recorded is not known either.
        EXPECT_EQ(window.readout().valueText(history::slot(Group::Output, 0)), "unknown");
    }
}

TEST_F(HistoryWindowTest, ACountersRowChoosesWhetherItsValueOrItsTotalIsShown)
{
    const QString file = historyFile(m_dir, {QStringLiteral("hall")});
    ASSERT_FALSE(file.isEmpty());
    showLive(file);
    ASSERT_TRUE(readForSpan());
    pointAt(kStart + 22 * kMinute);
    EXPECT_EQ(window.readout().valueText(kCounter), "150");

    auto *views = window.findChild<QComboBox *>("cb_counter_view2");
    ASSERT_NE(views, nullptr);
    const int total = views->findData(int(history::CounterView::Total));
    ASSERT_GE(total, 0);
    views->setCurrentIndex(total);
    emit views->activated(total);
    ASSERT_TRUE(readForSpan());
    pointAt(kStart + 22 * kMinute);
    EXPECT_EQ(window.readout().valueText(kCounter), "5150");
    pointAt(kStart + 45 * kMinute);
    EXPECT_EQ(window.readout().valueText(kCounter), "5400");
    // The other counters are still read as their values.
    EXPECT_EQ(window.findChild<QComboBox *>("cb_counter_view3")->currentData().toInt(),
              int(history::CounterView::Value));
}

TEST_F(HistoryWindowTest, WheelZoomsAndDragPansTheSpanAndReadsItAgain)
{
    const QString file = historyFile(m_dir, {QStringLiteral("hall")});
    ASSERT_FALSE(file.isEmpty());
    showLive(file);
    ASSERT_TRUE(readForSpan());
    const QRect area = plot().plotArea();

    // Two notches in about the middle: the middle stays, the span shrinks.
    const QPointF middle(area.left() + area.width() / 2.0, area.center().y());
    const Millis underMiddle = plot().from() + (plot().to() - plot().from()) / 2;
    QWheelEvent wheel(middle, plot().mapToGlobal(middle), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&plot(), &wheel);
    const double zoomed = HistoryPlot::kZoomPerNotch * HistoryPlot::kZoomPerNotch * kHour;
    EXPECT_NEAR(double(window.to() - window.from()), zoomed, 2);
    EXPECT_NEAR(double(window.from() + (window.to() - window.from()) / 2), double(underMiddle), double(kSecond));
    EXPECT_TRUE(readForSpan());
    // The typed range shows it too.
    EXPECT_EQ(window.findChild<QDateTimeEdit *>("ed_to")->dateTime().toMSecsSinceEpoch() / kSecond,
              window.to() / kSecond);

    // A drag right by a quarter of the width: a quarter of the span earlier,
    // no longer ending now.
    const Millis before = window.from();
    const Millis span = window.to() - window.from();
    const double startX = area.left() + 100;
    const double endX = startX + area.width() / 4.0;
    const auto send = [&](QEvent::Type type, double x, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF at(x, area.center().y());
        QMouseEvent event(type, at, plot().mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&plot(), &event);
    };
    send(QEvent::MouseButtonPress, startX, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, (startX + endX) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, endX, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, endX, Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(double(window.from()), double(before - span / 4), double(span) / area.width() + 1);
    EXPECT_EQ(window.to() - window.from(), span);
    EXPECT_FALSE(window.following());
    EXPECT_TRUE(readForSpan());
}

TEST_F(HistoryWindowTest, WhatIsNotKnownIsShadedWithNoLine)
{
    const QString file = historyFile(m_dir, {QStringLiteral("hall")});
    ASSERT_FALSE(file.isEmpty());
    showLive(file);
    ASSERT_TRUE(readForSpan());
    const QImage image = plot().grab().toImage();
    const QColor line{150, 60, 20};
    for (const int slot : {kOutput, kInput, kCounter}) {
        SCOPED_TRACE(channelNames::of(slot).toStdString());
        const QRect lane = plot().laneRect(slot);
        for (int x = xOf(kStart + 30 * kMinute) + 2; x < xOf(kStart + 35 * kMinute) - 1; ++x)
            for (int y = lane.top(); y <= lane.bottom(); ++y)
                ASSERT_EQ(image.pixelColor(x, y), lanes::kUnknown) << x << "," << y;
    }
    // The counter's line is there on either side.
    const auto lineIn = [&](Millis at) {
        const QRect lane = plot().laneRect(kCounter);
        for (int y = lane.top(); y <= lane.bottom(); ++y)
            if (image.pixelColor(xOf(at), y) == line)
                return true;
        return false;
    };
    EXPECT_TRUE(lineIn(kStart + 25 * kMinute));
    EXPECT_TRUE(lineIn(kStart + 45 * kMinute));
}

TEST_F(HistoryWindowTest, ExportsTheSpanShownAsCsvAndThePlotAsPng)
{
    const QString file = historyFile(m_dir, {QStringLiteral("hall")});
    ASSERT_FALSE(file.isEmpty());
    showLive(file);
    auto *from = window.findChild<QDateTimeEdit *>("ed_from");
    auto *to = window.findChild<QDateTimeEdit *>("ed_to");
    from->setDateTime(QDateTime::fromMSecsSinceEpoch(kStart + 8 * kMinute));
    to->setDateTime(QDateTime::fromMSecsSinceEpoch(kStart + 38 * kMinute));
    click("bt_show_range");
    ASSERT_TRUE(readForSpan());

    const QString csv = m_dir.filePath(QStringLiteral("shown.csv"));
    window.findChild<QAction *>("action_export_csv")->trigger();
    ASSERT_TRUE(answerDialog(&window, QStringLiteral("history_csv_dialog"), [&](QFileDialog &dialog) {
        dialog.selectFile(csv);
        static_cast<QDialog &>(dialog).accept();
    }));
    QFile written(csv);
    ASSERT_TRUE(QTest::qWaitFor([&] { return written.exists(); }, kTimeoutMs));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(written.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), "time,module,channel,value,total");
    // Each channel's rows in time order: the value at the span's start, then
    // each change in it.
    std::map<QString, QStringList> rows;
    for (const QString &row : lines.mid(1)) {
        const QStringList fields = row.split(QLatin1Char(','));
        ASSERT_EQ(fields.size(), 5) << row.toStdString();
        const QDateTime at = QDateTime::fromString(fields[0], Qt::ISODateWithMs);
        ASSERT_TRUE(at.isValid()) << row.toStdString();
        EXPECT_GE(at.toMSecsSinceEpoch(), kStart + 8 * kMinute) << row.toStdString();
        EXPECT_LT(at.toMSecsSinceEpoch(), kStart + 38 * kMinute) << row.toStdString();
        EXPECT_EQ(fields[1], "hall");
        rows[fields[2]].append(QStringLiteral("%1 %2").arg((at.toMSecsSinceEpoch() - kStart) / kSecond).arg(fields[3]));
    }
    EXPECT_EQ(rows["output3"], QStringList({"480 0", "600 1", "1500 0", "1800 unknown", "2100 0"}));
    EXPECT_EQ(rows["counter2"], QStringList({"480 100", "1200 150", "1800 unknown", "2100 150"}));
    // A counter's row holds its total too.
    const bool totalWritten = std::any_of(lines.begin(), lines.end(), [](const QString &row) {
        const qsizetype comma = row.indexOf(QLatin1Char(','));
        return QDateTime::fromString(row.left(comma), Qt::ISODateWithMs).toMSecsSinceEpoch() == kStart + 20 * kMinute &&
               row.mid(comma) == QStringLiteral(",hall,counter2,150,5150");
    });
    EXPECT_TRUE(totalWritten) << lines.join('\n').toStdString();

    const QString png = m_dir.filePath(QStringLiteral("plot.png"));
    window.findChild<QAction *>("action_export_png")->trigger();
    ASSERT_TRUE(answerDialog(&window, QStringLiteral("history_png_dialog"), [&](QFileDialog &dialog) {
        dialog.selectFile(png);
        static_cast<QDialog &>(dialog).accept();
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(png); }, kTimeoutMs));
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), plot().size() * plot().devicePixelRatio());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(' ').toStdString();
}

TEST_F(HistoryWindowTest, AFileOfSeveralModulesOpensAndShowsTheModuleChosen)
{
    const QString file = historyFile(m_dir, {QStringLiteral("hall"), QStringLiteral("yard")});
    ASSERT_FALSE(file.isEmpty());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.findChild<QAction *>("action_open")->trigger();
    ASSERT_TRUE(answerDialog(&window, QStringLiteral("history_open_dialog"), [&](QFileDialog &dialog) {
        dialog.selectFile(file);
        static_cast<QDialog &>(dialog).accept();
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.module().isEmpty(); }, kTimeoutMs));
    // A file's ranges end where it does, not now.
    EXPECT_FALSE(window.following());
    EXPECT_GE(window.to(), kStart + 40 * kMinute);
    EXPECT_LE(window.to(), kNow + 1);

    auto *modules = window.findChild<QComboBox *>("cb_module");
    ASSERT_NE(modules, nullptr);
    EXPECT_TRUE(modules->isVisibleTo(&window));
    ASSERT_EQ(modules->count(), 2);
    const int yard = modules->findText("yard");
    ASSERT_GE(yard, 0);
    modules->setCurrentIndex(yard);
    emit modules->activated(yard);
    EXPECT_EQ(window.module(), "yard");
    ASSERT_TRUE(readForSpan());
    pointAt(kStart + 45 * kMinute);
    EXPECT_EQ(window.readout().valueText(kCounter), "1400");
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(' ').toStdString();
}

TEST_F(HistoryWindowTest, AFileThatIsNoHistoryIsRefusedInABox)
{
    const QString file = m_dir.filePath(QStringLiteral("not-history.db"));
    QFile junk(file);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a database at all\n");
    junk.close();
    window.show();
    const QString title = window.windowTitle();
    QString refused;
    QObject::connect(&window, &HistoryWindow::fileOpened, &window,
                     [&](const QString &, const QString &why) { refused = why; });
    window.openFile(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, kTimeoutMs));
    EXPECT_TRUE(boxes.first().contains(file)) << boxes.first().toStdString();
    EXPECT_FALSE(refused.isEmpty());
    // Nothing of it is taken.
    EXPECT_EQ(window.windowTitle(), title);
    EXPECT_TRUE(window.module().isEmpty());
}

TEST_F(HistoryWindowTest, AtNowTheViewFollows)
{
    const QString file = historyFile(m_dir, {QStringLiteral("hall")});
    ASSERT_FALSE(file.isEmpty());
    showLive(file);
    ASSERT_TRUE(window.following());
    now += 30 * kSecond;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.to() == now; }, kTimeoutMs));
    EXPECT_EQ(window.to() - window.from(), kHour);
    EXPECT_TRUE(readForSpan());

    // Moved into the past, it stays there.
    auto *from = window.findChild<QDateTimeEdit *>("ed_from");
    auto *to = window.findChild<QDateTimeEdit *>("ed_to");
    from->setDateTime(QDateTime::fromMSecsSinceEpoch(kStart));
    to->setDateTime(QDateTime::fromMSecsSinceEpoch(kStart + 10 * kMinute));
    click("bt_show_range");
    now += 30 * kSecond;
    // Two ticks of following later it has not moved.
    auto *ticks = window.findChild<QTimer *>("history_follow");
    ASSERT_NE(ticks, nullptr);
    int ticked = 0;
    QObject::connect(ticks, &QTimer::timeout, &window, [&] { ++ticked; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticked >= 2; }, kTimeoutMs));
    EXPECT_EQ(window.to(), kStart + 10 * kMinute);
    EXPECT_FALSE(window.following());
}

// A read held on the reader thread (as a slow disk or a busy file holds it)
// leaves the event loop free: a timer on it goes on firing, and of the spans
// asked meanwhile only the newest is read once the held one ends.
TEST_F(HistoryWindowTest, WhileAReadIsHeldTheLoopRunsOnAndTheNewestSpanWins)
{
    const QString file = historyFile(m_dir, {QStringLiteral("hall")});
    ASSERT_FALSE(file.isEmpty());
    struct Hold
    {
        QSemaphore release;
        std::atomic<int> reads{0};
    };
    const auto hold = std::make_shared<Hold>();
    // Held until released, or at most the deadline: a read made on the loop
    // would stop it that long and fail the waits below.
    window.holdReads([hold] {
        ++hold->reads;
        (void)hold->release.tryAcquire(1, kTimeoutMs);
    });
    showLive(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold->reads.load() == 1; }, kTimeoutMs));

    QTimer ticks;
    int ticked = 0;
    QObject::connect(&ticks, &QTimer::timeout, &window, [&] { ++ticked; });
    ticks.start(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticked >= 20; }, kTimeoutMs));
    // Still held: nothing read is drawn yet.
    EXPECT_EQ(hold->reads.load(), 1);
    EXPECT_TRUE(window.reading());
    EXPECT_TRUE(plot().slice().channels[std::size_t(kOutput)].empty());

    // Three spans typed while it is held.
    auto *from = window.findChild<QDateTimeEdit *>("ed_from");
    auto *to = window.findChild<QDateTimeEdit *>("ed_to");
    ASSERT_TRUE(from && to);
    for (const Millis start : {kStart, kStart + 10 * kMinute, kStart + 20 * kMinute}) {
        from->setDateTime(QDateTime::fromMSecsSinceEpoch(start));
        to->setDateTime(QDateTime::fromMSecsSinceEpoch(start + 10 * kMinute));
        click("bt_show_range");
    }
    EXPECT_EQ(window.from(), kStart + 20 * kMinute);
    hold->release.release(8);
    ASSERT_TRUE(readForSpan());
    // The held read and the newest span's; those between were never read.
    EXPECT_EQ(hold->reads.load(), 2);
    pointAt(kStart + 22 * kMinute);
    EXPECT_EQ(window.readout().valueText(kOutput), "on");
    EXPECT_EQ(window.readout().valueText(kCounter), "150");
    window.holdReads({});
}

TEST_F(HistoryWindowTest, EscapeAndCtrlWCloseItWhereverItsFocusIs)
{
    const struct
    {
        const char *focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"history_plot", Qt::Key_Escape, Qt::NoModifier},
        {"ed_from", Qt::Key_Escape, Qt::NoModifier},
        {"history_plot", Qt::Key_W, Qt::ControlModifier},
        {"ed_to", Qt::Key_W, Qt::ControlModifier},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.focus) + " " + QKeySequence(c.key | c.modifiers).toString().toStdString());
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        auto *target = window.findChild<QWidget *>(QString::fromLatin1(c.focus));
        ASSERT_NE(target, nullptr);
        target->setFocus();
        QTest::keyClick(target, c.key, c.modifiers);
        EXPECT_FALSE(window.isVisible());
    }
}

// The console's window with its History button.
class HistoryButtonTest : public WindowFixture
{
protected:
    HistoryWindow *historyWindow() const { return form->findChild<HistoryWindow *>("HistoryWindow"); }

    // Every widget of the console's window and where it is.
    std::map<QString, QRect> places() const
    {
        std::map<QString, QRect> all;
        for (const QWidget *widget : form->findChildren<QWidget *>())
            if (!widget->objectName().isEmpty() && widget->window() == form)
                all[widget->objectName()] = widget->geometry();
        return all;
    }
};

TEST_F(HistoryButtonTest, TheButtonAndCtrlHOpenTheWindowAndTheConsoleStaysAsItWas)
{
    auto *button = control<QToolButton>("bt_history");
    ASSERT_NE(button, nullptr);
    auto *traffic = control<QToolButton>("bt_traffic");
    EXPECT_EQ(button->maximumHeight(), traffic->maximumHeight());
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(button->accessibleName(), "History");
    EXPECT_TRUE(button->toolTip().contains("Ctrl+H")) << button->toolTip().toStdString();
    EXPECT_GT(button->x(), traffic->x());
    const QRect geometry = form->geometry();
    const auto before = places();
    const QString statusBefore = status();

    EXPECT_EQ(historyWindow(), nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_NE(historyWindow(), nullptr);
    EXPECT_TRUE(historyWindow()->isVisible());
    EXPECT_TRUE(historyWindow()->isWindow());
    historyWindow()->close();

    // Ctrl+H typed into a field of the console opens it again and types nothing.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    QTest::keyClick(edit("ed_port"), Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(historyWindow()->isVisible());
    EXPECT_EQ(edit("ed_port")->text(), "80");

    EXPECT_EQ(form->geometry(), geometry);
    EXPECT_EQ(places(), before);
    EXPECT_EQ(status(), statusBefore);
}

TEST_F(HistoryButtonTest, CtrlHIsNoOtherKeyOfTheConsoles)
{
    const QKeySequence ctrlH(Qt::CTRL | Qt::Key_H);
    // Some platforms bind Replace to it, which only a text editor offers:
    // the console's fields have nothing to replace.
    for (int key = QKeySequence::HelpContents; key <= QKeySequence::Cancel; ++key)
        for (const QKeySequence &binding : QKeySequence::keyBindings(QKeySequence::StandardKey(key))) {
            if (key != QKeySequence::Replace) {
                EXPECT_NE(binding, ctrlH) << "standard key " << key;
            }
        }
    int taking = 0;
    for (const QShortcut *shortcut : form->findChildren<QShortcut *>())
        taking += shortcut->key() == ctrlH;
    for (const QAction *action : form->findChildren<QAction *>())
        taking += action->shortcuts().contains(ctrlH);
    EXPECT_EQ(taking, 1);
}

} // namespace
