#include "WindowFixture.h"

namespace {

class WindowCommandsTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        connectModule(module);
    }

    // Nothing more arrives while the event loop runs for a while.
    bool staysQuiet(int ms = 100)
    {
        QTest::qWait(ms);
        return module.received().isEmpty();
    }

    FakeModule module;
};

TEST_F(WindowCommandsTest, LeftClickSwitchesTheOutputToTheBoxsNewState)
{
    QCheckBox *output5 = box("cb_output", 5);
    QTest::mouseClick(output5, Qt::LeftButton);
    EXPECT_TRUE(output5->isChecked());
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0020&State=0020&"));

    QTest::mouseClick(output5, Qt::LeftButton);
    EXPECT_FALSE(output5->isChecked());
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0020&State=0000&"));
    EXPECT_TRUE(staysQuiet());
}

TEST_F(WindowCommandsTest, RightOrMiddleReleaseResendsThePresentStateWithoutToggling)
{
    QCheckBox *output11 = box("cb_output", 11);
    output11->setChecked(true);
    QTest::mouseClick(output11, Qt::RightButton);
    EXPECT_TRUE(output11->isChecked());
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0800&State=0800&"));

    QTest::mouseClick(box("cb_output", 0), Qt::MiddleButton);
    EXPECT_FALSE(box("cb_output", 0)->isChecked());
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0001&State=0000&"));
}

// Pressed on the box and released elsewhere: the box keeps its state, and the
// release over the window still sends that state.
TEST_F(WindowCommandsTest, PressReleasedOutsideTheBoxSendsItsPresentStateWithoutToggling)
{
    QCheckBox *output2 = box("cb_output", 2);
    const QPoint outside(output2->width() + 40, output2->height() / 2);
    QTest::mousePress(output2, Qt::LeftButton);
    QTest::mouseRelease(output2, Qt::LeftButton, {}, outside);
    EXPECT_FALSE(output2->isChecked());
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0004&State=0000&"));
    EXPECT_TRUE(staysQuiet());
}

TEST_F(WindowCommandsTest, SpaceBarTogglesAndSendsLikeALeftClick)
{
    QCheckBox *output3 = box("cb_output", 3);
    output3->setFocus();
    QTest::keyClick(output3, Qt::Key_Space);
    EXPECT_TRUE(output3->isChecked());
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0008&State=0008&"));
    QTest::keyClick(output3, Qt::Key_Space);
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0008&State=0000&"));
    EXPECT_TRUE(staysQuiet());
}

TEST_F(WindowCommandsTest, EachButtonSendsItsCommandWithTheCurrentPassword)
{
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

    edit("ed_password")->setText("a&b c");
    QTest::mouseClick(button("bt_counter_read7"), Qt::LeftButton);
    EXPECT_TRUE(module.expect("GET /counter7?PW=a&b c&"));
    EXPECT_TRUE(staysQuiet());
}

struct TickCase
{
    const char *name;
    bool outputs, inputs, counters;
    QByteArray tick; // what one tick sends
};

void PrintTo(const TickCase &c, std::ostream *os)
{
    *os << c.name;
}

class PollingTickTest : public WindowCommandsTest, public testing::WithParamInterface<TickCase>
{
};

TEST_P(PollingTickTest, SendsTheCheckedReadsInOrder)
{
    constexpr int kTicks = 3;
    control<QCheckBox>("cb_output_polling")->setChecked(GetParam().outputs);
    control<QCheckBox>("cb_input_polling")->setChecked(GetParam().inputs);
    control<QCheckBox>("cb_counter_polling")->setChecked(GetParam().counters);
    edit("ed_interval")->setText("5");

    if (GetParam().tick.isEmpty()) {
        EXPECT_TRUE(staysQuiet(200));
        EXPECT_TRUE(boxes.empty());
        return;
    }
    ASSERT_TRUE(module.waitForBytes(kTicks * GetParam().tick.size()));
    EXPECT_TRUE(module.received().startsWith(GetParam().tick.repeated(kTicks)))
        << module.received().left(200).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, PollingTickTest,
    testing::Values(TickCase{"All", true, true, true, "GET /output?PW=&GET /input?PW=&GET /counter?PW=&"},
                    TickCase{"OnlyCounters", false, false, true, "GET /counter?PW=&"},
                    TickCase{"OutputsAndCounters", true, false, true, "GET /output?PW=&GET /counter?PW=&"},
                    TickCase{"None", false, false, false, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WindowCommandsTest, TicksWithNoModuleSendNothingAndRaiseNothing)
{
    control<QCheckBox>("cb_output_polling")->setChecked(true);
    module.leave();
    ASSERT_TRUE(QTest::qWaitFor([this] { return status() == "Listening"; }, FakeModule::kTimeoutMs));
    edit("ed_interval")->setText("1");
    QTest::qWait(100);
    EXPECT_TRUE(boxes.empty());
}

struct IntervalCase
{
    QString text;
    bool active;
    int interval;  // the timer's interval when active
    QString error; // the box shown, if any
};

void PrintTo(const IntervalCase &c, std::ostream *os)
{
    *os << testing::PrintToString(c.text.toStdString());
}

class IntervalTest : public WindowFixture, public testing::WithParamInterface<IntervalCase>
{
};

TEST_P(IntervalTest, EveryChangeOfTheTextSetsTheTimer)
{
    edit("ed_interval")->setText(GetParam().text);
    EXPECT_EQ(pollingTimer()->isActive(), GetParam().active);
    if (GetParam().active) {
        EXPECT_EQ(pollingTimer()->interval(), GetParam().interval);
    }
    if (GetParam().error.isEmpty()) {
        QTest::qWait(10);
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_TRUE(waitForBoxes(1));
        EXPECT_EQ(boxes[0].text, GetParam().error);
    }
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
    QTest::qWait(300);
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
    interval->selectAll();
    QTest::keyClick(interval, Qt::Key_Backspace);
    ASSERT_TRUE(waitForBoxes(1));
    EXPECT_EQ(boxes[0].text, "'' ist kein g\u00fcltiger Integerwert.");
    EXPECT_EQ(pollingTimer()->interval(), 250);

    std::vector<int> seen;
    for (char digit : {'5', '0', '0'}) {
        QTest::keyClick(interval, digit);
        seen.push_back(pollingTimer()->interval());
    }
    EXPECT_EQ(seen, (std::vector<int>{5, 50, 500}));
    EXPECT_TRUE(pollingTimer()->isActive());

    interval->setText("0");
    EXPECT_FALSE(pollingTimer()->isActive());
    interval->setText("250");
    EXPECT_TRUE(pollingTimer()->isActive());
    EXPECT_EQ(pollingTimer()->interval(), 250);
    EXPECT_EQ(boxes.size(), 1u);
}

} // namespace
