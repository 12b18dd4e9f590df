/*
 * Checks what the window puts on the wire, and which error boxes it shows, when its widgets are
 * clicked, typed into or polled by the timer. Most tests act on a widget, take the expected
 * request from a connected fake module, and end by asking for one more read to show that nothing
 * else was sent. The polling tests count timer ticks and compare the total traffic with that
 * count. The interval tests look at the timer itself and at the list of boxes shown, with a
 * deliberately refused text closing the list.
 */
#include "NamedCases.h"
#include "QtPrinters.h"
#include "WindowFixture.h"

#include <cstdlib>

namespace {

// The text refused here, 'x', is used by no test case as its own input, so this message in a list
// of boxes can only come from the closing step below.
const QString kRefusedMarker = QStringLiteral("'x' ist kein g\u00fcltiger Integerwert.");

// The texts of the boxes shown so far, once a refused interval has opened one
// more: a box the window queued before it opens before it, so none was
// queued unless it is in the list.
std::vector<QString> boxesUpToARefusedInterval(QLineEdit *interval, const std::vector<ShownBox> &boxes)
{
    // The list is live and grows while the wait below runs the event loop. The count taken
    // beforehand keeps an earlier box from ending the wait.
    const std::size_t shown = boxes.size();
    // QLineEdit signals a change only when the text differs, so the field must not already hold
    // "x" when this is called.
    interval->setText(QStringLiteral("x"));
    (void)QTest::qWaitFor(
        [&] { return boxes.size() > shown && boxes.back().text == kRefusedMarker; }, FakeModule::kTimeoutMs);
    // A timeout is not reported here: the returned list then lacks the marker at its end, and the
    // caller's comparison fails.
    std::vector<QString> texts;
    for (const ShownBox &box : boxes)
        texts.push_back(box.text);
    return texts;
}

// Each test starts with a module already connected. Tests that need no link, such as the interval
// table, build on WindowFixture directly.
class WindowCommandsTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        connectModule(module);
    }

    // The window sent nothing since the last command taken: the read asked
    // for now is the very next thing on the wire.
    bool sentNothingMore()
    {
        // Commands travel over one stream in order, so a stray one would arrive ahead of this read
        // and spoil the match. The password is taken from the field as it stands, so the check
        // also holds after a test has changed it.
        QTest::mouseClick(button("bt_inputs_read"), Qt::LeftButton);
        return module.expect("GET /input?PW=" + edit("ed_password")->text().toUtf8() + "&");
    }

    FakeModule module;
};

TEST_F(WindowCommandsTest, LeftClickSwitchesTheOutputToTheBoxsNewState)
{
    // Mask names the output by its bit, in four hex digits: 1 << 5 is 32, hence 0020. State
    // repeats that bit for on and is 0000 for off.
    QCheckBox *output5 = box("cb_output", 5);
    QTest::mouseClick(output5, Qt::LeftButton);
    EXPECT_TRUE(output5->isChecked());
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0020&State=0020&"));

    QTest::mouseClick(output5, Qt::LeftButton);
    EXPECT_FALSE(output5->isChecked());
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0020&State=0000&"));
    EXPECT_TRUE(sentNothingMore());
}

TEST_F(WindowCommandsTest, RightOrMiddleReleaseResendsThePresentStateWithoutToggling)
{
    QCheckBox *output11 = box("cb_output", 11);
    // Setting the box from code must send nothing. A command sent here would have the same bytes
    // as the one expected below, and would be left over for sentNothingMore() to catch.
    output11->setChecked(true);
    QTest::mouseClick(output11, Qt::RightButton);
    EXPECT_TRUE(output11->isChecked());
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0800&State=0800&"));

    // This box was never checked, so its present state goes out as 0000 under mask 0001.
    QTest::mouseClick(box("cb_output", 0), Qt::MiddleButton);
    EXPECT_FALSE(box("cb_output", 0)->isChecked());
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0001&State=0000&"));
    EXPECT_TRUE(sentNothingMore());
}

// Pressed on the box and released elsewhere: the box keeps its state, and the
// release over the window still sends that state.
TEST_F(WindowCommandsTest, PressReleasedOutsideTheBoxSendsItsPresentStateWithoutToggling)
{
    QCheckBox *output2 = box("cb_output", 2);
    // A point 40 pixels past the right edge, at mid-height. Qt toggles a check box only if the
    // release falls inside it.
    const QPoint outside(output2->width() + 40, output2->height() / 2);
    QTest::mousePress(output2, Qt::LeftButton);
    QTest::mouseRelease(output2, Qt::LeftButton, {}, outside);
    EXPECT_FALSE(output2->isChecked());
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0004&State=0000&"));
    EXPECT_TRUE(sentNothingMore());
}

TEST_F(WindowCommandsTest, SpaceBarTogglesAndSendsLikeALeftClick)
{
    QCheckBox *output3 = box("cb_output", 3);
    output3->setFocus();
    // The keyboard brings no mouse release, so sending on mouse events alone would not pass here.
    QTest::keyClick(output3, Qt::Key_Space);
    EXPECT_TRUE(output3->isChecked());
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0008&State=0008&"));
    QTest::keyClick(output3, Qt::Key_Space);
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0008&State=0000&"));
    EXPECT_TRUE(sentNothingMore());
}

TEST_F(WindowCommandsTest, EachButtonSendsItsCommandWithTheCurrentPassword)
{
    // Channels 7 and 11 cover a one-digit and a two-digit number in the request; the commands for
    // all counters carry no number.
    const struct
    {
        const char *button;
        const char *command;
    } cases[] = {
        {"bt_counter_read7", "GET /counter7?PW=&"},
        {"bt_counter_clear7", "GET /counterclear7?PW=&"},
        {"bt_counter_read11", "GET /counter11?PW=&"},
        {"bt_counter_clear11", "GET /counterclear11?PW=&"},
        {"bt_counter_readall", "GET /counter?PW=&"},
        {"bt_counter_clearall", "GET /counterclear?PW=&"},
        {"bt_outputs_read", "GET /output?PW=&"},
        {"bt_inputs_read", "GET /input?PW=&"},
    };
    for (const auto &c : cases) {
        QTest::mouseClick(button(c.button), Qt::LeftButton);
        EXPECT_TRUE(module.expect(c.command)) << c.button << " sent " << module.received().toStdString();
    }

    // The password goes out as typed, without percent-encoding: the ampersand and the space appear
    // unchanged in the request.
    edit("ed_password")->setText("a&b c");
    QTest::mouseClick(button("bt_counter_read7"), Qt::LeftButton);
    EXPECT_TRUE(module.expect("GET /counter7?PW=a&b c&"));
    EXPECT_TRUE(sentNothingMore());
}

// What the operator reads on a row is the channel its controls work on: the
// box captioned OutputN switches output N, the box captioned InputN shows
// input N, and the Read and Clear beside CounterN read and clear counter N.
TEST_F(WindowCommandsTest, EachRowsCaptionsNameTheChannelItsControlsWorkOn)
{
    const auto widgets = form->findChildren<QWidget *>();
    // Finds a widget by the text the operator reads, not by its object name, so a caption on the
    // wrong row is noticed. A missing caption is recorded as a failure and gives null, which the
    // caller must check before use.
    const auto captioned = [&](const QString &caption) -> QWidget * {
        for (QWidget *widget : widgets) {
            const auto *label = qobject_cast<QLabel *>(widget);
            const auto *checkBox = qobject_cast<QCheckBox *>(widget);
            if ((label && label->text() == caption) || (checkBox && checkBox->text() == caption))
                return widget;
        }
        ADD_FAILURE() << "no caption " << caption.toStdString();
        return nullptr;
    };
    // The push button with this text nearest to the right of the caption, on
    // its row (rows lie 24 pixels apart).
    const auto beside = [&](const QWidget *caption, const QString &text) -> QPushButton * {
        QPushButton *nearest = nullptr;
        for (QWidget *widget : widgets) {
            auto *pushButton = qobject_cast<QPushButton *>(widget);
            // Positions are relative to the parent, so only buttons sharing the caption's parent
            // can be compared. A tolerance of 10 admits small differences in height but not the
            // next row, 24 pixels away.
            if (!pushButton || pushButton->text() != text || pushButton->parentWidget() != caption->parentWidget()
                || pushButton->x() < caption->x()
                || std::abs(pushButton->geometry().center().y() - caption->geometry().center().y()) > 10)
                continue;
            if (!nearest || pushButton->x() < nearest->x())
                nearest = pushButton;
        }
        return nearest;
    };

    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE("row " + std::to_string(n));
        // The channel's bit as the wire writes it: row 0 gives 0001, row 11 gives 1 << 11 = 2048,
        // which is 0800.
        const QByteArray bit = QByteArray::number(1 << n, 16).toUpper().rightJustified(4, '0');
        auto *output = qobject_cast<QCheckBox *>(captioned(QStringLiteral("Output%1").arg(n)));
        ASSERT_NE(output, nullptr);
        // Outputs clicked in earlier rows stay on, yet State must hold this row's bit alone: in
        // row 1, with Output0 already on, it is 0002.
        QTest::mouseClick(output, Qt::LeftButton);
        EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=" + bit + "&State=" + bit + "&"));

        auto *input = qobject_cast<QCheckBox *>(captioned(QStringLiteral("Input%1").arg(n)));
        ASSERT_NE(input, nullptr);
        // An input reply replaces the state of all twelve boxes. In row 3, 0008 must check Input3
        // and clear Input2, left on by the row before, so exactly one box is on afterwards.
        module.send("input;" + bit + "\r");
        EXPECT_TRUE(QTest::qWaitFor([&] { return input->isChecked(); }, FakeModule::kTimeoutMs));
        int inputsOn = 0;
        for (int m = 0; m < 12; ++m)
            inputsOn += box("cb_input", m)->isChecked() ? 1 : 0;
        EXPECT_EQ(inputsOn, 1);

        const QWidget *counterCaption = captioned(QStringLiteral("Counter%1").arg(n));
        ASSERT_NE(counterCaption, nullptr);
        QPushButton *read = beside(counterCaption, "Read");
        QPushButton *clear = beside(counterCaption, "Clear");
        ASSERT_NE(read, nullptr);
        ASSERT_NE(clear, nullptr);
        QTest::mouseClick(read, Qt::LeftButton);
        EXPECT_TRUE(module.expect("GET /counter" + QByteArray::number(n) + "?PW=&"));
        QTest::mouseClick(clear, Qt::LeftButton);
        EXPECT_TRUE(module.expect("GET /counterclear" + QByteArray::number(n) + "?PW=&"));
    }
    EXPECT_TRUE(sentNothingMore());
}

// One choice of polling boxes with the traffic it causes. The requests in a tick stand in a fixed
// order: outputs, inputs, counters.
struct TickCase : cases::Named
{
    bool outputs, inputs, counters;
    QByteArray tick; // what one tick sends
};

using PollingTickTest = cases::Test<TickCase, WindowCommandsTest>;

// Each tick, counted as the timer fires, sends exactly the checked reads and
// nothing else.
TEST_P(PollingTickTest, SendsTheCheckedReadsInOrder)
{
    control<QCheckBox>("cb_output_polling")->setChecked(GetParam().outputs);
    control<QCheckBox>("cb_input_polling")->setChecked(GetParam().inputs);
    control<QCheckBox>("cb_counter_polling")->setChecked(GetParam().counters);
    // Declared before the receiver object, so that the connection is gone before the counter it
    // writes to.
    int ticks = 0;
    QObject counting; // connected after the window, so each count follows the tick's sends
    QObject::connect(pollingTimer(), &QTimer::timeout, &counting, [&] { ++ticks; });
    edit("ed_interval")->setText("5");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, FakeModule::kTimeoutMs));
    // Stopping the timer before comparing freezes the count. More than three ticks may have passed
    // by now, so the expected text is repeated by the real count: three ticks of OnlyCounters are
    // three counter reads in a row. With no box checked that text is empty, and the closing read
    // shows the silence.
    edit("ed_interval")->setText("0");

    EXPECT_TRUE(module.expect(GetParam().tick.repeated(ticks))) << ticks << " ticks sent "
                                                                 << module.received().left(200).toStdString();
    EXPECT_TRUE(sentNothingMore());
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, PollingTickTest,
    testing::Values(TickCase{"All", true, true, true, "GET /output?PW=&GET /input?PW=&GET /counter?PW=&"},
                    TickCase{"OnlyCounters", false, false, true, "GET /counter?PW=&"},
                    TickCase{"OutputsAndCounters", true, false, true, "GET /output?PW=&GET /counter?PW=&"},
                    TickCase{"None", false, false, false, {}}),
    cases::byName);

TEST_F(WindowCommandsTest, TicksWithNoModuleSendNothingAndRaiseNothing)
{
    control<QCheckBox>("cb_output_polling")->setChecked(true);
    module.leave();
    // The window learns of the departure in its event loop. Counting starts after the status has
    // changed, so each counted tick falls in the time without a link.
    ASSERT_TRUE(QTest::qWaitFor([this] { return status() == "Listening"; }, FakeModule::kTimeoutMs));
    int ticks = 0;
    QObject counting;
    QObject::connect(pollingTimer(), &QTimer::timeout, &counting, [&] { ++ticks; });
    edit("ed_interval")->setText("1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, FakeModule::kTimeoutMs));
    EXPECT_EQ(boxesUpToARefusedInterval(edit("ed_interval"), boxes), std::vector<QString>{kRefusedMarker});
}

struct IntervalCase : cases::Known<QString>
{
    bool active;
    int interval;  // the timer's interval when active
    QString error; // the box shown, if any
};

using IntervalTest = cases::Test<IntervalCase, WindowFixture>;

TEST_P(IntervalTest, EveryChangeOfTheTextSetsTheTimer)
{
    edit("ed_interval")->setText(GetParam().input);
    EXPECT_EQ(pollingTimer()->isActive(), GetParam().active);
    // A stopped QTimer still reports an interval, so the value is compared only while the timer
    // runs.
    if (GetParam().active) {
        EXPECT_EQ(pollingTimer()->interval(), GetParam().interval);
    }
    std::vector<QString> shown;
    // Builds the full list expected: for "abc" its own error and then the marker, for "500" the
    // marker alone.
    if (!GetParam().error.isEmpty()) {
        ASSERT_TRUE(waitForBoxes(1));
        shown.push_back(GetParam().error);
    }
    shown.push_back(kRefusedMarker);
    EXPECT_EQ(boxesUpToARefusedInterval(edit("ed_interval"), boxes), shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, IntervalTest,
    testing::Values(IntervalCase{"500", true, 500, {}}, IntervalCase{"0", false, 0, {}},
                    // A negative interval stops polling as 0 does.
                    IntervalCase{"-5", false, 0, {}},
                    // Refused texts keep the interval running as it was.
                    IntervalCase{"", true, 250, "'' ist kein g\u00fcltiger Integerwert."},
                    IntervalCase{"abc", true, 250, "'abc' ist kein g\u00fcltiger Integerwert."}));

// The same number written another way is no change: the timer runs on
// rather than starting its wait again.
TEST_F(WindowCommandsTest, SameIntervalTypedAnotherWayDoesNotRestartTheTimer)
{
    edit("ed_interval")->setText("1000");
    // Lets more than 300 ms of the wait pass. A restart would put the remaining time back near
    // 1000, above the limit of 900 checked below.
    ASSERT_TRUE(QTest::qWaitFor([this] { return pollingTimer()->remainingTime() < 700; }, FakeModule::kTimeoutMs));
    // All four spell 1000; in hex, 3E8 is 768 + 224 + 8.
    for (const char *same : {"$3E8", "01000", " 1000", "0x3e8"}) {
        edit("ed_interval")->setText(same);
        EXPECT_LT(pollingTimer()->remainingTime(), 900) << same;
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowCommandsTest, RetypingTheIntervalPassesThroughEachIntermediateValue)
{
    QLineEdit *interval = edit("ed_interval");
    interval->setFocus();
    // Selecting everything first makes the deletion a single change to the empty text. Deleting
    // one character at a time would hand the timer shorter numbers on the way.
    interval->selectAll();
    QTest::keyClick(interval, Qt::Key_Backspace);
    ASSERT_TRUE(waitForBoxes(1));
    EXPECT_EQ(boxes[0].text, "'' ist kein g\u00fcltiger Integerwert.");
    // The refused empty text leaves the interval in force as it was.
    EXPECT_EQ(pollingTimer()->interval(), 250);

    std::vector<int> seen;
    for (char digit : {'5', '0', '0'}) {
        QTest::keyClick(interval, digit);
        // Read straight after each key, with no wait: the new interval must be set by the time the
        // key has been handled.
        seen.push_back(pollingTimer()->interval());
    }
    EXPECT_EQ(seen, (std::vector<int>{5, 50, 500}));
    EXPECT_TRUE(pollingTimer()->isActive());

    interval->setText("0");
    EXPECT_FALSE(pollingTimer()->isActive());
    interval->setText("250");
    EXPECT_TRUE(pollingTimer()->isActive());
    EXPECT_EQ(pollingTimer()->interval(), 250);
    // The one box is from the empty text; neither the digits nor the stop and restart added
    // another.
    EXPECT_EQ(boxes.size(), 1u);
}

} // namespace
