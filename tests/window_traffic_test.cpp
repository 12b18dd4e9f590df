// The traffic view and the link's health as parts of the console's window,
// over real sockets on 127.0.0.1.
#include "QtPrinters.h"
#include "LinkHealthField.h"
#include "ModuleSession.h"
#include "TrafficRecord.h"
#include "TrafficView.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QRegularExpression>
#include <QMessageBox>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cerrno>
#include <QToolButton>

#include <chrono>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using Kind = TrafficRecord::Kind;

// Fixture for the tests below: it finds the traffic view, its button and the health field among
// the window's children, and reads traffic both as the view shows it and as the session records
// it. The two can differ, since the view filters lines that the record keeps.
class WindowTrafficTest : public WindowFixture
{
protected:
    // Null until the view is first opened. After closing, the same lookup still finds it, because
    // closing hides the view and leaves it a child of the window.
    TrafficView *view() const { return form->findChild<TrafficView *>("TrafficView"); }
    QToolButton *trafficButton() const { return control<QToolButton>("bt_traffic"); }
    LinkHealthField *health() const { return control<LinkHealthField>("lb_link_health"); }
    const TrafficRecord &record() const { return session()->record(); }
    // Reads what the view displays by selecting its lines and taking the selected text, so hidden
    // lines are absent. It replaces the current selection, and the view must have been opened
    // first, as view() is dereferenced unchecked.
    QString shownTraffic() const
    {
        auto *lines = view()->findChild<QListView *>("traffic_lines");
        lines->selectAll();
        return view()->selectedText();
    }

    // Matches kind and whole text, at whatever place in the record; a test that cares about order
    // has to walk the lines itself.
    bool recordHolds(Kind kind, const QString &text) const
    {
        for (const auto &line : record().lines())
            if (line.kind == kind && TrafficRecord::text(line) == text)
                return true;
        return false;
    }
};

TEST_F(WindowTrafficTest, StatusBarButtonOpensTheViewAndItsTooltipNamesTheShortcut)
{
    EXPECT_EQ(view(), nullptr);
    EXPECT_TRUE(trafficButton()->toolTip().contains("Ctrl+T")) << trafficButton()->toolTip().toStdString();
    QTest::mouseClick(trafficButton(), Qt::LeftButton);
    // The click is handled before mouseClick returns, so the view can be looked up without
    // waiting.
    ASSERT_NE(view(), nullptr);
    EXPECT_TRUE(view()->isVisible());
    // A child of the console's window by ownership, yet a top-level window of its own; both must
    // hold for view() to find it and for the operator to move it separately.
    EXPECT_TRUE(view()->isWindow());
    // The status text is the window's, untouched.
    EXPECT_EQ(status(), "No Connection");
}

TEST_F(WindowTrafficTest, ClosingTheConsoleEndsTheProgramThoughTheViewIsOpen)
{
    QTest::mouseClick(trafficButton(), Qt::LeftButton);
    ASSERT_TRUE(view()->isVisible());
    // The program's own loop, as the console runs it: closing the console
    // must end it. A loop still running at the deadline ends with 1.
    QTimer::singleShot(0, form, [this] { form->close(); });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    deadline.start(FakeModule::kTimeoutMs);
    // The close is queued with a zero timer so that it runs inside this loop; a quit requested
    // before exec() starts would have no loop to end.
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(WindowTrafficTest, CtrlTOpensTheViewAndBringsItBackOnceClosed)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    QTest::keyClick(form, Qt::Key_T, Qt::ControlModifier);
    ASSERT_NE(view(), nullptr);
    EXPECT_TRUE(view()->isVisible());

    // The view object must outlive this close: the next line and the second Ctrl+T use it again.
    view()->close();
    EXPECT_FALSE(view()->isVisible());
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    // Sent to a line edit this time: the shortcut must work while a field has the focus, and the
    // port must still read 80 afterwards, so the key press did not alter the text.
    QTest::keyClick(edit("ed_port"), Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(view()->isVisible());
    EXPECT_EQ(edit("ed_port")->text(), "80");
}

TEST_F(WindowTrafficTest, EscapeAndCtrlWCloseTheViewWhereverItsFocusIs)
{
    const struct
    {
        // Object name of the view's child that gets the key press: the list of lines or the filter
        // field.
        const char *focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"traffic_lines", Qt::Key_Escape, Qt::NoModifier},
        {"le_filter", Qt::Key_Escape, Qt::NoModifier},
        {"traffic_lines", Qt::Key_W, Qt::ControlModifier},
        {"le_filter", Qt::Key_W, Qt::ControlModifier},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.focus) + " " + QKeySequence(c.key | c.modifiers).toString().toStdString());
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
        // The round before left the view closed, so each round opens it again through the
        // shortcut.
        QTest::keyClick(form, Qt::Key_T, Qt::ControlModifier);
        ASSERT_NE(view(), nullptr);
        // The offscreen platform does not move activation between windows.
        QApplication::setActiveWindow(view());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view()));
        auto *target = view()->findChild<QWidget *>(c.focus);
        ASSERT_NE(target, nullptr);
        // Focus moves to a widget at once only in the active window, which is why the view is
        // activated and waited for first.
        target->setFocus();
        QTest::keyClick(target, c.key, c.modifiers);
        EXPECT_FALSE(view()->isVisible());
        // The console itself stays open.
        EXPECT_TRUE(form->isVisible());
    }
}

TEST_F(WindowTrafficTest, LinkEventsCommandsReadsAndBoxesAreRecordedInOrder)
{
    // Port 0 lets the system pick a free port; the number returned goes into the expected
    // "listening on port" line below.
    const quint16 port = listenOn("0");
    ASSERT_NE(port, 0);
    FakeModule module;
    ASSERT_TRUE(module.connectTo(port));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));

    FakeModule extra;
    ASSERT_TRUE(extra.connectTo(port));
    // Waiting until the extra client is closed fixes the order: its line is in the record before
    // the module sends its reply.
    ASSERT_TRUE(extra.waitUntilClosed());

    module.send("counterZ;1\r");
    // The Z stands where a channel number belongs, so the reply ends in an error box. Waiting for
    // that box keeps the error line ahead of "module left".
    ASSERT_TRUE(waitForBoxes(1));
    module.leave();
    // The console must have noticed the departure before listening is stopped, or "module left"
    // might not come before "stopped listening".
    ASSERT_TRUE(QTest::qWaitFor([this] { return status() == "Listening"; }, FakeModule::kTimeoutMs));
    QTest::mouseClick(button("bt_listenstop"), Qt::LeftButton);

    const std::vector<std::pair<Kind, QString>> expected = {
        {Kind::Link, QStringLiteral("listening on port %1, a module may connect from any address").arg(port)},
        {Kind::Link, "module connected from 127.0.0.1"},
        {Kind::Sent, "GET /output?PW=********&"},
        {Kind::Link, "extra client from 127.0.0.1 turned away"},
        {Kind::Received, "counterZ;1\\r"},
        {Kind::Error, QString::fromUtf8("'Z' ist kein g\u00fcltiger Integerwert.")},
        {Kind::Link, "module left"},
        {Kind::Link, "stopped listening"},
    };
    std::vector<std::pair<Kind, QString>> actual;
    for (const auto &line : record().lines())
        actual.emplace_back(line.kind, TrafficRecord::text(line));
    // Compares the whole record, so an additional, missing or misplaced line fails as well as a
    // wrong text.
    EXPECT_EQ(actual, expected);
}

// The command a link ends on instead of sending is not recorded as sent:
// here the module stopped reading, and the command that takes what waits
// past the bound ends the link.
// A module that stopped reading is let go once too much waits: the command
// that would have gone past the bound is not recorded, those still waiting
// are marked as never sent, and the operator hears why.
TEST_F(WindowTrafficTest, CommandsThatNeverWentOutAreMarkedNotSent)
{
    // Ends the loop if the link never gives up. With passwords of 20000 characters it allows about
    // 200 MB of commands.
    constexpr int kMaxClicks = 10000;
    FakeModule module;
    connectModule(module);
    module.pauseReading();
    edit("ed_password")->setText(QString(20000, 'p')); // long commands reach the bound in fewer clicks
    int clicks = 0;
    // The controls are enabled while the link stands, so their being disabled tells that the last
    // click ended it.
    while (ioEnabled() && clicks < kMaxClicks) {
        button("bt_outputs_read")->click();
        ++clicks;
    }
    ASSERT_FALSE(ioEnabled());

    int sent = 0;
    int notSent = 0;
    bool notSentAfterSent = false;
    for (const auto &line : record().lines()) {
        if (line.kind != Kind::Sent)
            continue;
        ++sent;
        // Must come before this line is counted. Sent, sent, unsent, unsent leaves the flag false;
        // sent, unsent, sent sets it at the third line, where notSent is already 1.
        notSentAfterSent |= !line.notSent && notSent > 0;
        notSent += line.notSent ? 1 : 0;
    }
    // With 50 clicks the record holds 50 sent lines: the greeting and 49 reads, as the 50th click
    // ended the link instead.
    EXPECT_EQ(sent, 1 + clicks - 1) << "the greeting and every click but the last";
    EXPECT_GT(notSent, 0);
    EXPECT_FALSE(notSentAfterSent) << "the unsent commands are the last ones";
    EXPECT_TRUE(TrafficRecord::text(record().lines().back()) == "module left");
    EXPECT_TRUE(recordHolds(Kind::Link, QStringLiteral("%1 command(s) waiting for the module never went out: not sent")
                                            .arg(notSent)));
    ASSERT_TRUE(waitForBoxes(1));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Asynchroner Socket-Fehler %1.").arg(ETIMEDOUT));
}

TEST_F(WindowTrafficTest, MessageBoxAndFailedListenAreRecorded)
{
    listenOn("");
    // Occupies a port the system chose, so that the console's own attempt to bind it fails with
    // "Address already in use", error 98 on Linux.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    listenOn(QString::number(holder.serverPort()));
    ASSERT_TRUE(waitForBoxes(2));
    EXPECT_TRUE(recordHolds(Kind::Message, "No local port!"));
    EXPECT_TRUE(recordHolds(Kind::Error, "Windows-Socket-Fehler: Address already in use (98), auf API 'bind'"));
    // It never listened.
    for (const auto &line : record().lines())
        EXPECT_NE(line.kind, Kind::Link) << TrafficRecord::text(line).toStdString();
}

// An audit log folder others may write in is refused with a message box that
// says the console goes on without the log (the gateway, for which the same
// refusal ends the program, words it its own way).
TEST_F(WindowTrafficTest, ALogFolderOthersMayWriteInGivesOneBoxAndTheConsoleGoesOn)
{
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString shared = QDir(parent.path()).filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    // The mode is set separately because mkdir's is cut by the umask. 01777 lets everyone write
    // and adds the sticky bit, which does not spare the folder from being refused.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    // The wait and the checks count from here, so boxes shown earlier do not matter.
    const std::size_t before = boxes.size();
    form->setLogFolder(shared);
    ASSERT_TRUE(waitForBoxes(before + 1));
    EXPECT_EQ(boxes.back().box, ErrorReporter::Box::Message);
    EXPECT_EQ(boxes.back().text, QStringLiteral("Cannot write the audit log in \"%1\": other users may write in the "
                                                "folder (mode 1777). The console goes on without it.")
                                     .arg(shared));
    EXPECT_NE(listenOn(QStringLiteral("0")), 0);
}

TEST_F(WindowTrafficTest, PollingCommandsAreMarkedAndThePasswordShowsNowhere)
{
    // Holds characters that mean something in a query or a regular expression. Masking that
    // stopped at the first "&" would leave the tail "7f3a9" visible, which is what the checks
    // below look for.
    const QString password = QStringLiteral("Pw&?PW=.*7f3a9");
    edit("ed_password")->setText(password);
    FakeModule module;
    connectModule(module);
    control<QCheckBox>("cb_input_polling")->setChecked(true);
    edit("ed_interval")->setText("5");
    // Waits for the length of three polling commands: 3 * 15 bytes of request and 3 * 14 of
    // password, 87 in all.
    ASSERT_TRUE(module.waitForBytes(3 * QByteArray("GET /input?PW=&").size() + 3 * password.size()));
    QTest::mouseClick(button("bt_counter_read7"), Qt::LeftButton);
    module.send("input;0800\r");
    // 0800 in hexadecimal has bit 11 alone set, so box 11 being checked shows the reply was read.
    ASSERT_TRUE(QTest::qWaitFor([this] { return box("cb_input", 11)->isChecked(); }, FakeModule::kTimeoutMs));

    QTest::mouseClick(trafficButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return shownTraffic().contains("input;0800\\r"); }, FakeModule::kTimeoutMs));
    const QString shown = shownTraffic();
    EXPECT_TRUE(shown.contains("send   GET /input?PW=********&")) << shown.left(400).toStdString();
    EXPECT_TRUE(shown.contains("send   GET /counter7?PW=********&"));
    EXPECT_FALSE(shown.contains("7f3a9"));
    for (const auto &line : record().lines()) {
        EXPECT_EQ(line.bytes.find("7f3a9"), std::string::npos);
        if (line.kind == Kind::Sent) {
            // Checked both ways: reads of the inputs carry the polling mark, while the greeting
            // and the click on counter 7 do not.
            EXPECT_EQ(line.fromPolling(), TrafficRecord::text(line) == "GET /input?PW=********&")
                << TrafficRecord::text(line).toStdString();
        }
    }

    control<QCheckBox>("cb_hide_polling")->click();
    EXPECT_FALSE(shownTraffic().contains("GET /input"));
    EXPECT_TRUE(shownTraffic().contains("GET /counter7?PW=********&"));
    EXPECT_TRUE(shownTraffic().contains("GET /output?PW=********&"));
}

TEST_F(WindowTrafficTest, HealthShowsTheLastReplyWarnsWhenTheModuleFallsSilentAndClearsWhenItAnswers)
{
    LinkHealth::TimePoint now{};
    // The field reads the time from this local variable, so the test moves it by hand. It is set
    // before the module connects, so that later times all come from the same clock.
    health()->setClock([&now] { return now; });
    const QSize windowSize = form->size();
    const QRect statusBarGeometry = form->statusBar()->geometry();
    EXPECT_EQ(health()->text(), "");

    FakeModule module;
    connectModule(module);
    EXPECT_EQ(health()->text(), "no reply yet");

    module.send("output;0001\r");
    ASSERT_TRUE(QTest::qWaitFor([this] { return health()->text() == "last reply < 1 s ago"; },
                                FakeModule::kTimeoutMs));
    now += 2s;
    health()->refresh();
    EXPECT_EQ(health()->text(), "last reply 2 s ago");
    EXPECT_FALSE(health()->showsWarning());

    // The module falls silent: the operator's Read all goes unanswered.
    QTest::mouseClick(button("bt_inputs_read"), Qt::LeftButton);
    ASSERT_TRUE(module.expect("GET /input?PW=&"));
    now += 3s;
    health()->refresh();
    EXPECT_EQ(health()->text(), "last reply 5 s ago");
    // Seven seconds after the last reply, but five after the Read all sent at second 2. The
    // warning counts from the unanswered command, hence "5 s"; at three seconds it had not yet
    // appeared.
    now += 2s;
    health()->refresh();
    EXPECT_EQ(health()->text(), "silent for 5 s: password? hung?");
    EXPECT_TRUE(health()->showsWarning());
    EXPECT_TRUE(health()->autoFillBackground());
    EXPECT_NE(health()->palette().color(QPalette::Window), form->statusBar()->palette().color(QPalette::Window));
    // Beside the status text, which stays as it was, whole, and moving nothing.
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
    // The layout gives the field its new width later, from the event loop, so the geometry is
    // compared only after the text fits.
    ASSERT_TRUE(QTest::qWaitFor([this] { return health()->width() >= health()->sizeHint().width(); },
                                FakeModule::kTimeoutMs));
    EXPECT_EQ(form->size(), windowSize);
    EXPECT_EQ(form->statusBar()->geometry(), statusBarGeometry);
    // The widest warning still leaves room for the longest status text.
    for (const std::chrono::seconds silence : {119s, std::chrono::seconds(119min)}) {
        // Adds to the 5 s already passed, giving 124 s and then 7145 s of silence; the subtraction
        // at the end of the round restores the 5 s.
        now += silence;
        health()->refresh();
        ASSERT_TRUE(QTest::qWaitFor([this] { return health()->width() >= health()->sizeHint().width(); },
                                    FakeModule::kTimeoutMs));
        EXPECT_GE(health()->x(),
                  form->statusBar()->fontMetrics().horizontalAdvance("Connected to 255.255.255.255") + 4)
            << health()->text().toStdString();
        now -= silence;
    }
    health()->refresh();
    EXPECT_EQ(form->size(), windowSize);

    // It answers again: the warning goes at once.
    module.send("input;0000\r");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !health()->showsWarning(); }, FakeModule::kTimeoutMs));
    EXPECT_EQ(health()->text(), "last reply < 1 s ago");
    EXPECT_FALSE(health()->autoFillBackground());
    EXPECT_EQ(health()->palette(), form->statusBar()->palette());
    // In the status bar's font again, not a larger one that clips its "g".
    EXPECT_EQ(health()->font().toString(), form->statusBar()->font().toString());

    module.leave();
    ASSERT_TRUE(QTest::qWaitFor([this] { return status() == "Listening"; }, FakeModule::kTimeoutMs));
    EXPECT_EQ(health()->text(), "");
}

TEST_F(WindowTrafficTest, HealthWarnsOfAModuleThatNeverAnswersPollingAndClearsOnStopListen)
{
    LinkHealth::TimePoint now{};
    health()->setClock([&now] { return now; });
    FakeModule module;
    connectModule(module);
    control<QCheckBox>("cb_counter_polling")->setChecked(true);
    edit("ed_interval")->setText("5");
    ASSERT_TRUE(module.waitForBytes(3 * QByteArray("GET /counter?PW=&").size()));
    // The clock stood still during the polls, so their commands count as sent at zero and the
    // silence is exactly 4 s. No reply ever came, so none is needed for the warning.
    now += 4s;
    health()->refresh();
    EXPECT_EQ(health()->text(), "silent for 4 s: password? hung?");

    QTest::mouseClick(button("bt_listenstop"), Qt::LeftButton);
    EXPECT_EQ(health()->text(), "");
    EXPECT_FALSE(health()->showsWarning());
}

// The real boxes, not the recorder: each opens as a child of the window,
// centred over it.
TEST_F(WindowTrafficTest, BoxesOpenCentredOverTheWindow)
{
    // An empty presenter takes out the recording one, so the boxes really open.
    ErrorReporter::instance().setPresenter({});
    struct Seen
    {
        QWidget *parent = nullptr;
        QPoint centre;
    };
    std::vector<Seen> seen;
    // A modal box holds its caller in a loop of its own. The timer fires inside that loop and
    // closes the box, so it must run before the first listenOn().
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // Parent and centre are copied before accept(), since the box may be gone once it
            // closes.
            seen.push_back({box->parentWidget(), box->frameGeometry().center()});
            box->accept();
        }
    });
    closer.start(10);

    listenOn("");    // the plain message box, from within the handler
    listenOn("abc"); // an error box, after the handler
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, FakeModule::kTimeoutMs));
    const QPoint windowCentre = form->frameGeometry().center();
    for (const Seen &box : seen) {
        EXPECT_EQ(box.parent, form);
        // Horizontal and vertical offsets added together; four pixels allow for rounding.
        EXPECT_LE((box.centre - windowCentre).manhattanLength(), 4)
            << box.centre.x() << "," << box.centre.y() << " vs " << windowCentre.x() << "," << windowCentre.y();
    }
}

// A module that answers each command a known time after it came: the view's
// reply times are never shorter, and its counts are those of the exchange.
TEST_F(WindowTrafficTest, LinkStatisticsShowTheReplyTimesOfAModuleThatAnswersLate)
{
    FakeModule module;
    connectModule(module);
    const LinkStatistics &statistics = session()->statistics();
    // Called once the command has reached the module, so the delay starts after the command was
    // sent. The timer fires only in the event loop, so the target count is taken before the reply
    // can be read. A precise timer is used because a coarse one may fire early.
    const auto replyAfter = [&](int ms) {
        QTimer::singleShot(ms, Qt::PreciseTimer, [&module] { module.send("output;0000\r"); });
        const quint64 reads = statistics.repliesRead() + 1;
        return QTest::qWaitFor([&] { return statistics.repliesRead() == reads; }, FakeModule::kTimeoutMs);
    };
    // The greeting, then two reads of the outputs.
    ASSERT_TRUE(replyAfter(50));
    for (const int delay : {80, 120}) {
        QTest::mouseClick(button("bt_outputs_read"), Qt::LeftButton);
        ASSERT_TRUE(module.expect("GET /output?PW=&"));
        ASSERT_TRUE(replyAfter(delay));
    }
    QTest::mouseClick(button("bt_outputs_read"), Qt::LeftButton);
    // This fourth command is left unanswered on purpose, to give the "waiting now" figure
    // something to count.
    ASSERT_TRUE(module.expect("GET /output?PW=&"));

    // Opened, the view shows the figures as they stand.
    QTest::mouseClick(trafficButton(), Qt::LeftButton);
    ASSERT_NE(view(), nullptr);
    const auto figure = [this](const char *name) { return view()->findChild<QLabel *>(name)->text(); };
    EXPECT_EQ(figure("stat_commands_sent"), "4");
    EXPECT_EQ(figure("stat_replies_read"), "3");
    EXPECT_EQ(figure("stat_module_connections"), "1");
    EXPECT_EQ(figure("stat_waiting_now"), "1");
    EXPECT_EQ(figure("stat_left_unanswered"), "0");
    EXPECT_EQ(figure("stat_dead_links"), "0");
    const QString replyTime = figure("stat_reply_time");
    const QRegularExpressionMatch times =
        QRegularExpression(R"(^last (\d+) ms, median (\d+) ms, worst (\d+) ms \(3 in the last minute\)$)")
            .match(replyTime);
    ASSERT_TRUE(times.hasMatch()) << replyTime.toStdString();
    // The replies took at least 50, 80 and 120 ms, so the median is at least 80 and both last and
    // worst at least 120. There are no upper bounds, as a busy machine may add any delay.
    EXPECT_GE(times.captured(1).toInt(), 120) << replyTime.toStdString();
    EXPECT_GE(times.captured(2).toInt(), 80) << replyTime.toStdString();
    EXPECT_GE(times.captured(3).toInt(), 120) << replyTime.toStdString();
    RecordProperty("reply_time", replyTime.toStdString());

    // The module leaves with the last command unanswered.
    module.leave();
    ASSERT_TRUE(QTest::qWaitFor([&] { return statistics.leftUnanswered() == 1; }, FakeModule::kTimeoutMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return figure("stat_left_unanswered") == "1"; }, FakeModule::kTimeoutMs));
    // The command moved from waiting to left unanswered when the link ended, so it is not counted
    // in both.
    EXPECT_EQ(figure("stat_waiting_now"), "0");
}

} // namespace
