// The console's window and the simulated module in one process, talking over
// 127.0.0.1: what the operator does reaches the module, and what the window
// shows is what the module has.
#include "CapturedOutput.h"
#include "SimulatedModule.h"
#include "WindowFixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>

namespace {

using namespace std::chrono_literals;

constexpr int kDeadlineMs = 10'000;

class EndToEndTest : public WindowFixture
{
protected:
    void TearDown() override
    {
        module.reset();
        WindowFixture::TearDown();
    }

    // Listens on a free port and lets a simulated module with this password connect.
    void startModule(const QByteArray &password = {}, quint16 outputs = 0,
                     const std::function<void(SimulatedModule &)> &beforeStart = {})
    {
        const quint16 port = listenOn("0");
        ASSERT_NE(port, 0);
        SimulatedModuleOptions options;
        options.port = port;
        options.password = password;
        options.quiet = true;
        module = std::make_unique<SimulatedModule>(options);
        module->setRetryDelay(20ms);
        module->setOutputs(outputs);
        if (beforeStart)
            beforeStart(*module);
        module->start();
        ASSERT_TRUE(waitUntil([this] { return ioEnabled(); }, kDeadlineMs));
        EXPECT_EQ(status(), "Connected to 127.0.0.1");
    }

    quint16 shownMask(const char *table) const
    {
        quint16 mask = 0;
        for (int n = 0; n < 12; ++n)
            if (box(table, n)->isChecked())
                mask |= quint16(1u << n);
        return mask;
    }

    bool windowShowsModule() const
    {
        if (shownMask("cb_output") != module->outputs() || shownMask("cb_input") != module->inputs())
            return false;
        for (int n = 0; n < 12; ++n)
            if (counter(n)->text() != QString::number(module->counter(n)))
                return false;
        return true;
    }

    std::unique_ptr<SimulatedModule> module;
};

TEST_F(EndToEndTest, ConnectingModuleShowsItsOutputs)
{
    startModule({}, 0x0A5);
    EXPECT_TRUE(waitUntil([this] { return shownMask("cb_output") == 0x0A5; }, kDeadlineMs));
}

TEST_F(EndToEndTest, ClickingOutputBoxesSwitchesTheModulesOutputs)
{
    startModule({}, 0x001);
    ASSERT_TRUE(waitUntil([this] { return shownMask("cb_output") == 0x001; }, kDeadlineMs));

    QTest::mouseClick(box("cb_output", 11), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return module->outputs() == 0x801; }, kDeadlineMs));
    QTest::mouseClick(box("cb_output", 0), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return module->outputs() == 0x800; }, kDeadlineMs));
    EXPECT_EQ(shownMask("cb_output"), 0x800);

    // The module's own state wins: its reply to a right click corrects the box.
    module->setOutputs(0x000);
    QTest::mouseClick(box("cb_output", 5), Qt::RightButton);
    EXPECT_TRUE(waitUntil([this] { return shownMask("cb_output") == 0x000; }, kDeadlineMs));
    EXPECT_EQ(module->outputs(), 0x000);
}

TEST_F(EndToEndTest, CountersAreReadAndClearedSinglyAndAll)
{
    startModule();
    for (int n = 0; n < 12; ++n)
        module->setCounter(n, quint32(100 + n));

    QTest::mouseClick(button("bt_counter_read7"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return counter(7)->text() == "107"; }, kDeadlineMs));
    EXPECT_EQ(counter(6)->text(), "0");

    QTest::mouseClick(button("bt_counter_clear7"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return counter(7)->text() == "0"; }, kDeadlineMs));
    EXPECT_EQ(module->counter(7), 0u);
    EXPECT_EQ(module->counter(8), 108u);

    QTest::mouseClick(button("bt_counter_readall"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return counter(11)->text() == "111"; }, kDeadlineMs));
    EXPECT_TRUE(windowShowsModule());

    QTest::mouseClick(button("bt_counter_clearall"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return counter(11)->text() == "0"; }, kDeadlineMs));
    for (int n = 0; n < 12; ++n) {
        EXPECT_EQ(module->counter(n), 0u);
        EXPECT_EQ(counter(n)->text(), "0");
    }
}

TEST_F(EndToEndTest, FastPollingEndsWithTheWindowEqualToTheModule)
{
    startModule();
    control<QCheckBox>("cb_output_polling")->setChecked(true);
    control<QCheckBox>("cb_input_polling")->setChecked(true);
    control<QCheckBox>("cb_counter_polling")->setChecked(true);
    edit("ed_interval")->setText("5");

    // The module's inputs change on their own and count their rising edges,
    // while the operator switches an output now and then.
    QTimer demo;
    QObject::connect(&demo, &QTimer::timeout, module.get(), &SimulatedModule::stepInputsDemo);
    demo.start(7ms);
    for (int n : {2, 9, 4}) {
        QTest::qWait(600);
        QTest::mouseClick(box("cb_output", n), Qt::LeftButton);
    }
    demo.stop();
    ASSERT_GT(module->counter(0), 0u);

    ASSERT_TRUE(waitUntil([this] { return windowShowsModule(); }, kDeadlineMs));
    // And it stays so tick after tick: the window changes nothing while the
    // module answers more polls, up to a read of a value set for it.
    int changes = 0;
    QObject watching;
    for (int n = 0; n < 12; ++n) {
        for (QCheckBox *checkBox : {box("cb_output", n), box("cb_input", n)})
            QObject::connect(checkBox, &QCheckBox::toggled, &watching, [&] { ++changes; });
        QObject::connect(counter(n), &QLineEdit::textChanged, &watching, [&] { ++changes; });
    }
    int handled = 0;
    QObject::connect(module.get(), &SimulatedModule::commandHandled, &watching, [&] { ++handled; });
    ASSERT_TRUE(waitUntil([&] { return handled >= 9; }, kDeadlineMs));
    edit("ed_interval")->setText("0");
    module->setCounter(11, 424242);
    QTest::mouseClick(button("bt_counter_read11"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return counter(11)->text() == "424242"; }, kDeadlineMs));
    EXPECT_EQ(changes, 1) << "the read counter only";
    EXPECT_TRUE(windowShowsModule());
    EXPECT_EQ(module->outputs(), 0x214);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(EndToEndTest, ModuleDroppingTheLinkComesBackWithoutListeningAgain)
{
    startModule({}, 0x003);
    module->dropLink();
    ASSERT_TRUE(waitUntil([this] { return status() == "Listening"; }, kDeadlineMs));
    EXPECT_FALSE(ioEnabled());

    module->setOutputs(0x300);
    ASSERT_TRUE(waitUntil([this] { return ioEnabled(); }, kDeadlineMs));
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
    EXPECT_TRUE(waitUntil([this] { return shownMask("cb_output") == 0x300; }, kDeadlineMs));
}

// A module whose small TCP stack writes each reply in pieces, 40 ms apart as
// Nagle and delayed acknowledgements space them: while polling, the window
// never shows anything but the module's state, not even for a moment.
TEST_F(EndToEndTest, RepliesInPiecesNeverShowAWrongState)
{
    startModule({}, 0x0A5, [](SimulatedModule &module) { module.setSplit(6, 40ms); });
    module->setInputs(0x50A);
    for (int n = 0; n < 12; ++n)
        module->setCounter(n, quint32(1000 + n));
    // Each tick's three replies take the module about 0.5 s to send in pieces.
    edit("ed_interval")->setText("600");
    for (const char *name : {"cb_output_polling", "cb_input_polling", "cb_counter_polling"})
        control<QCheckBox>(name)->setChecked(true);
    ASSERT_TRUE(waitUntil([this] { return windowShowsModule(); }, kDeadlineMs));

    // Every change the window makes, checked as it is made.
    int wrong = 0;
    int updates = 0;
    std::vector<QMetaObject::Connection> watches;
    for (int n = 0; n < 12; ++n) {
        for (QCheckBox *checkBox : {box("cb_output", n), box("cb_input", n)})
            watches.push_back(QObject::connect(checkBox, &QCheckBox::toggled, [&] { ++updates, wrong += !windowShowsModule(); }));
        watches.push_back(QObject::connect(counter(n), &QLineEdit::textChanged, [&] { ++updates, wrong += !windowShowsModule(); }));
    }
    int handled = 0;
    QObject::connect(module.get(), &SimulatedModule::commandHandled, [&] { ++handled; });
    ASSERT_TRUE(waitUntil([&] { return handled >= 15; }, kDeadlineMs));
    for (const auto &watch : watches)
        QObject::disconnect(watch);

    EXPECT_EQ(wrong, 0) << "of " << updates << " changes";
    EXPECT_TRUE(windowShowsModule());
    EXPECT_TRUE(boxes.empty());
}

// Firmware hung with the TCP stack up: the module stops reading. Polling
// fills its small window, and once that stays shut the console lets it go and
// says why, within seconds rather than the hours the network would allow.
TEST_F(EndToEndTest, ModuleThatStopsReadingIsLetGoAndComesBack)
{
    startModule();
    module->setReading(false);
    edit("ed_interval")->setText("1");
    for (const char *name : {"cb_output_polling", "cb_input_polling", "cb_counter_polling"})
        control<QCheckBox>(name)->setChecked(true);
    ASSERT_TRUE(waitUntil([this] { return status() == "Listening"; }, 30'000));
    ASSERT_TRUE(waitUntil([this] { return !boxes.empty(); }, kDeadlineMs));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Asynchroner Socket-Fehler %1.").arg(ETIMEDOUT));

    // Its firmware restarts: it reads again, finds the link gone and returns.
    module->setReading(true);
    EXPECT_TRUE(waitUntil([this] { return ioEnabled(); }, kDeadlineMs));
}

TEST_F(EndToEndTest, WrongPasswordChangesNothingInTheWindow)
{
    int rejected = 0;
    edit("ed_password")->setText("wrong");
    startModule("secret", 0xFFF, [&](SimulatedModule &module) {
        QObject::connect(&module, &SimulatedModule::commandRejected, [&] { ++rejected; });
    });
    module->setCounter(3, 77);
    module->setInputs(0x00F);

    QTest::mouseClick(button("bt_counter_readall"), Qt::LeftButton);
    QTest::mouseClick(button("bt_inputs_read"), Qt::LeftButton);
    // Read all outputs on connecting, then the two clicks.
    ASSERT_TRUE(waitUntil([&] { return rejected == 3; }, kDeadlineMs)) << rejected;

    // With the right password the same link answers; any reply to the
    // refused commands would have come before this one.
    edit("ed_password")->setText("secret");
    QTest::mouseClick(button("bt_inputs_read"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return shownMask("cb_input") == 0x00F; }, kDeadlineMs));
    EXPECT_EQ(shownMask("cb_output"), 0);
    EXPECT_EQ(counter(3)->text(), "0");
    QTest::mouseClick(button("bt_outputs_read"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([this] { return shownMask("cb_output") == 0xFFF; }, kDeadlineMs));
}

// Where an operator or a log could see the password: the console's window
// and boxes, and what both programs write to standard output and standard
// error. The simulator runs as its own program here, as an operator runs it.
TEST_F(EndToEndTest, PasswordShowsNowhereAnOperatorOrALogCouldSee)
{
    const QString password = QStringLiteral("Pw-7f3a9");
    CapturedOutput console;
    const quint16 port = listenOn("0");
    edit("ed_password")->setText(password);

    QProcess simulator;
    simulator.start(QStringLiteral(SIM_PROGRAM), {"--port", QString::number(port), "--password", password});
    ASSERT_TRUE(waitUntil([this] { return ioEnabled(); }, kDeadlineMs));
    QTest::mouseClick(button("bt_counter_readall"), Qt::LeftButton);
    QTest::mouseClick(box("cb_output", 4), Qt::LeftButton);
    // The simulator prints each command it handles: once it has printed the
    // counter read, both commands have gone through.
    QByteArray simulatorOutput;
    ASSERT_TRUE(waitUntil([&] {
        simulatorOutput += simulator.readAllStandardOutput() + simulator.readAllStandardError();
        return simulatorOutput.contains("GET /counter?PW=***&");
    }, kDeadlineMs)) << simulatorOutput.toStdString();
    // A command the module refuses, and an error box.
    edit("ed_password")->setText(password + "x");
    QTest::mouseClick(button("bt_inputs_read"), Qt::LeftButton);
    edit("ed_port")->setText("no port");
    QTest::mouseClick(button("bt_listenstop"), Qt::LeftButton);
    QTest::mouseClick(button("bt_listen"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return !boxes.empty(); }, kDeadlineMs));
    simulator.terminate();
    ASSERT_TRUE(simulator.waitForFinished(kDeadlineMs));
    const QByteArray consoleOutput = console.take();
    simulatorOutput += simulator.readAllStandardOutput() + simulator.readAllStandardError();

    // The simulator did print the commands, with the password masked.
    EXPECT_TRUE(simulatorOutput.contains("GET /counter?PW=***&")) << simulatorOutput.toStdString();
    EXPECT_FALSE(simulatorOutput.contains(password.toUtf8())) << simulatorOutput.toStdString();
    EXPECT_FALSE(consoleOutput.contains(password.toUtf8())) << consoleOutput.toStdString();

    QStringList shown{form->windowTitle(), status()};
    for (const QWidget *widget : form->findChildren<QWidget *>()) {
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            shown << label->text();
        else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            shown << button->text() << button->toolTip();
        else if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
            shown << edit->displayText() << edit->toolTip();
        else if (const auto *group = qobject_cast<const QGroupBox *>(widget))
            shown << group->title();
    }
    for (const ShownBox &box : boxes)
        shown << box.title << box.text;
    for (const QString &text : shown)
        EXPECT_FALSE(text.contains(password)) << text.toStdString();
}

// An hour of polling at the default interval, compressed: about 15,000 ticks
// at 1 ms with the module leaving and coming back thirty times. Run under
// LeakSanitizer by scripts/sanitize.sh, where any leak fails it.
TEST_F(EndToEndTest, LongPollingRunWithReconnectsLeaksNoSockets)
{
    startModule();
    // Sockets alone: the window's painting may start pooled threads of its
    // own, each with an event descriptor, that come and go with their pool.
    QDir descriptors(QStringLiteral("/proc/self/fd"));
    const auto openSockets = [&] {
        const QStringList names = descriptors.entryList(QDir::Files | QDir::System);
        return std::count_if(names.begin(), names.end(), [&](const QString &name) {
            return QFile::symLinkTarget(descriptors.filePath(name)).contains(QLatin1String("socket:["));
        });
    };
    control<QCheckBox>("cb_output_polling")->setChecked(true);
    control<QCheckBox>("cb_input_polling")->setChecked(true);
    control<QCheckBox>("cb_counter_polling")->setChecked(true);
    edit("ed_interval")->setText("1");
    QTest::qWait(100);
    const auto before = openSockets();

    QTimer demo;
    QObject::connect(&demo, &QTimer::timeout, module.get(), &SimulatedModule::stepInputsDemo);
    demo.start(3ms);
    for (int cycle = 0; cycle < 30; ++cycle) {
        QTest::qWait(500);
        module->dropLink();
        ASSERT_TRUE(waitUntil([this] { return !ioEnabled(); }, kDeadlineMs)) << cycle;
        ASSERT_TRUE(waitUntil([this] { return ioEnabled(); }, kDeadlineMs)) << cycle;
    }
    demo.stop();

    ASSERT_TRUE(waitUntil([this] { return windowShowsModule(); }, kDeadlineMs));
    // Closed sockets are deleted later, from the event loop.
    EXPECT_TRUE(waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return openSockets() == before;
        },
        kDeadlineMs))
        << openSockets() << " sockets open, " << before << " before";
    // A command that meets the module's closed link fails its send, and the
    // operator is told so: a broken pipe once the module's FIN has come, a
    // reset once its system has refused a command. That is the only error
    // this run may show.
    const auto sendFailed = [](int errorNumber) {
        return QStringLiteral("Windows-Socket-Fehler: %1 (%2), auf API 'send'")
            .arg(QString::fromLocal8Bit(std::strerror(errorNumber)))
            .arg(errorNumber);
    };
    for (const ShownBox &shown : boxes) {
        EXPECT_EQ(shown.box, ErrorReporter::Box::Error);
        EXPECT_TRUE(shown.text == sendFailed(EPIPE) || shown.text == sendFailed(ECONNRESET)) << shown.text.toStdString();
    }
}

} // namespace
