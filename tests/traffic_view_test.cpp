// The traffic view on a record of its own, offscreen: batches, following the
// end, dropping what the record lets go, Pause and Resume, Clear, selecting
// and copying, hiding the polling commands, the filter, Save and the link
// statistics shown above the lines.
#include "ErrorReporter.h"
#include "FileModes.h"
#include "LinkStatistics.h"
#include "LinkStatisticsBox.h"
#include "QtPrinters.h"
#include "TrafficRecord.h"
#include "TrafficView.h"
#include "Wait.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Drives a real TrafficView through its child widgets, found by object name, while lines are put
// into a TrafficRecord owned by the fixture. A recorded line goes two ways: through the listener
// into the statistics, and into the view with its next batch. Tests call showNewLines() to bring
// that batch in at once instead of waiting for it, so the order is record, showNewLines(), then
// look at the rows. Time comes from the member now, which a test moves by hand, while the view's
// own timers run in real time.
class TrafficViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The view does not feed the statistics; this listener does. It is set before a test
        // records anything, so the counts cover the whole test, even while the view is closed or
        // replaced by another.
        record.addLineListener([this](const TrafficRecord::Line &line) { statistics.add(line); });
        view = std::make_unique<TrafficView>(record, statistics);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        lines = view->findChild<QListView *>("traffic_lines");
        ASSERT_NE(lines, nullptr);
    }

    QPushButton *button(const char *name) const { return view->findChild<QPushButton *>(name); }
    QStringList shown() const
    {
        QStringList all;
        const QAbstractItemModel *model = lines->model();
        for (int row = 0; row < model->rowCount(); ++row)
            all << model->index(row, 0).data().toString();
        return all;
    }
    // The text of each shown line, without time and kind.
    QStringList shownTexts() const
    {
        QStringList texts;
        // The time and kind columns have a fixed width of 21 characters together. A change to
        // either width in the record's line format shifts what most tests here compare.
        for (const QString &line : shown())
            texts << line.mid(21);
        return texts;
    }
    // Reads of one reply each, as the decoder tells the statistics.
    void reads(int from, int to)
    {
        for (int n = from; n <= to; ++n) {
            record.read(std::to_string(n));
            statistics.repliesDecoded(1);
        }
    }
    void link(LinkEvent::Kind kind)
    {
        LinkEvent event;
        event.kind = kind;
        event.address = "127.0.0.1";
        event.errorNumber = 104;
        record.link(event);
    }
    // The line at the top of the view, once the view has laid out its rows.
    QString topLine() const
    {
        // Rows inserted or a scroll bar moved just before may still have layout work queued, and
        // indexAt() would then answer for the old layout. If no row is under the point, the index
        // is invalid and the result is an empty string.
        QCoreApplication::processEvents();
        return lines->indexAt(QPoint(1, 1)).data().toString();
    }
    // A point inside the row, which must be in sight.
    QPoint pointOnRow(int row) const { return lines->visualRect(lines->model()->index(row, 0)).center(); }

    QString figure(const char *name) const
    {
        // A missing label gives a text that names it, so the comparison fails with a readable
        // message instead of the test crashing on a null pointer.
        const auto *label = view->findChild<QLabel *>(name);
        return label ? label->text() : QStringLiteral("no label %1").arg(name);
    }

    // One test clock for the times lines show and for the durations between them.
    qint64 now = 1'700'000'000'000;
    // The members are destroyed in reverse order, so the view goes before the record and the
    // statistics it was built on. Keep it declared after them.
    TrafficRecord record{[this] { return now; }, [this] { return now; }};
    LinkStatistics statistics;
    std::unique_ptr<TrafficView> view;
    QListView *lines = nullptr;
};

TEST_F(TrafficViewTest, ShowsRecordedLinesNewestLastInBatches)
{
    // The spy counts insertions, not rows: three lines that arrive in one batch give one
    // rowsInserted signal, which is what tells a batch from three single inserts.
    QSignalSpy inserted(lines->model(), &QAbstractItemModel::rowsInserted);
    record.event(TrafficRecord::Kind::Link, "listening on port 5020");
    // The second argument is the password to mask in the text, and the third tells whether the
    // command is a polling one. The mask has eight stars whatever the password's length, here two
    // characters.
    record.command("GET /output?PW=pw&", "pw", false);
    record.read("output;0001\r");
    // Nothing is shown per line: the lines wait for the next batch, and come
    // in together.
    EXPECT_TRUE(shown().isEmpty());
    ASSERT_TRUE(waitUntil([this] { return shown().size() == 3; }, 5000));
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(shownTexts(), (QStringList{"listening on port 5020", "GET /output?PW=********&", "output;0001\\r"}));
    EXPECT_TRUE(shown()[1].contains("  send   "));

    // A screen reader reads the same lines.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(lines);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->tableInterface(), nullptr);
    ASSERT_EQ(list->tableInterface()->rowCount(), 3);
    QAccessibleInterface *cell = list->tableInterface()->cellAt(1, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), shown()[1]);
}

// Where a command came from is the tool tip of its row; its text stays as
// every command's; other rows have none.
TEST_F(TrafficViewTest, ACommandsRowTellsWhereItCameFromInItsToolTip)
{
    record.event(TrafficRecord::Kind::Link, "listening on port 5020");
    const std::pair<CommandOrigin, const char *> rows[] = {
        {CommandOrigin::Window, "Sent from the window"},
        {CommandOrigin::Session, "Sent as the module was served: its outputs are read at once"},
        {CommandOrigin::Polling, "Sent by polling"},
        {CommandOrigin::Mqtt, "Sent for a message from the MQTT broker"},
        {CommandOrigin::Modbus, "Sent for a Modbus client's write"},
    };
    for (const auto &[origin, tip] : rows)
        record.command(protocol::BuildCommand(protocol::Command::readCounter(4), "pw"), origin);
    ASSERT_TRUE(waitUntil([this] { return shown().size() == 6; }, 5000));
    const QAbstractItemModel *model = lines->model();
    EXPECT_EQ(model->index(0, 0).data(Qt::ToolTipRole).toString(), QString());
    for (int row = 1; row < 6; ++row) {
        EXPECT_EQ(model->index(row, 0).data(Qt::ToolTipRole).toString(), rows[row - 1].second) << row;
        EXPECT_TRUE(shown()[row].endsWith("  send   GET /counter4?PW=********&")) << shown()[row].toStdString();
    }
}

// Each control byte is shown as the four characters \x01, so this row's text is over four times
// kShownBytes long. The rows must still take the viewport's width, leaving nothing to scroll
// sideways, while a copy gives the full text.
TEST_F(TrafficViewTest, ALongLineLeavesTheRowsAsWideAsTheView)
{
    reads(1, 2);
    record.read(std::string(TrafficRecord::kShownBytes, '\x01'));
    view->showNewLines();
    QCoreApplication::processEvents();
    EXPECT_EQ(lines->visualRect(lines->model()->index(0, 0)).width(), lines->viewport()->width());
    EXPECT_EQ(lines->horizontalScrollBar()->maximum(), 0);
    // Copied, the line comes whole.
    lines->setCurrentIndex(lines->model()->index(2, 0));
    QTest::keyClick(lines, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith(QString("\\x01").repeated(int(TrafficRecord::kShownBytes))));
}

TEST_F(TrafficViewTest, ShowsWhatWasRecordedBeforeItOpened)
{
    // The list belongs to the old view, so the pointer in lines dangles from here until it is
    // looked up again in the new view. The new view must fill itself from the record:
    // showNewLines() is not called here.
    view.reset();
    reads(1, 3);
    view = std::make_unique<TrafficView>(record, statistics);
    view->show();
    lines = view->findChild<QListView *>("traffic_lines");
    EXPECT_EQ(shownTexts(), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(figure("stat_replies_read"), "3");
}

TEST_F(TrafficViewTest, PauseHoldsTheLinesWhileRecordingGoesOnAndResumeShowsThem)
{
    reads(1, 2);
    view->showNewLines();
    QTest::mouseClick(button("bt_pause"), Qt::LeftButton);
    EXPECT_TRUE(view->isPaused());
    EXPECT_EQ(button("bt_pause")->text(), "Resume");

    reads(3, 5);
    view->showNewLines();
    EXPECT_EQ(shownTexts(), (QStringList{"1", "2"}));
    EXPECT_EQ(record.lines().size(), 5u);

    QTest::mouseClick(button("bt_pause"), Qt::LeftButton);
    EXPECT_FALSE(view->isPaused());
    EXPECT_EQ(button("bt_pause")->text(), "Pause");
    EXPECT_EQ(shownTexts(), (QStringList{"1", "2", "3", "4", "5"}));
}

TEST_F(TrafficViewTest, ResumeAfterMoreThanTheRecordHoldsShowsWhatItHolds)
{
    reads(1, 2);
    view->showNewLines();
    QTest::mouseClick(button("bt_pause"), Qt::LeftButton);
    const int capacity = int(TrafficRecord::kCapacity);
    reads(3, capacity + 7);
    // Paused, the view still lets go of the lines the record dropped.
    view->showNewLines();
    EXPECT_TRUE(shown().isEmpty());
    QTest::mouseClick(button("bt_pause"), Qt::LeftButton);

    ASSERT_EQ(shown().size(), capacity);
    // The space before the number matters: without it, a first line ending in 18 or 28 would pass
    // too.
    EXPECT_TRUE(shown().front().endsWith(" 8"));
    EXPECT_TRUE(shown().back().endsWith(QString::number(capacity + 7)));
}

TEST_F(TrafficViewTest, ClearEmptiesViewAndRecordAndLaterLinesStillCome)
{
    reads(1, 3);
    view->showNewLines();
    QTest::mouseClick(button("bt_clear"), Qt::LeftButton);
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_TRUE(record.lines().empty());

    // Only the new line may appear. If the view lost track of its position in the record when both
    // were emptied, it would show nothing here or bring old lines back.
    reads(4, 4);
    view->showNewLines();
    EXPECT_EQ(shownTexts(), (QStringList{"4"}));
}

TEST_F(TrafficViewTest, HidingPollingCommandsHidesOnlyThose)
{
    record.command("GET /output?PW=&", "", true);
    record.command("GET /counter7?PW=&", "", false);
    record.read("counter7;5\r");
    record.command("GET /input?PW=&", "", true);
    view->showNewLines();

    auto *hide = view->findChild<QCheckBox *>("cb_hide_polling");
    ASSERT_NE(hide, nullptr);
    hide->click();
    EXPECT_EQ(shownTexts(), (QStringList{"GET /counter7?PW=********&", "counter7;5\\r"}));

    // What hides a command is the flag given when it was recorded, not its text: this one
    // disappears, while /counterclear, which begins with the same words, stays. Replies stay as
    // well, since they are no commands.
    record.command("GET /counter?PW=&", "", true);
    record.command("GET /counterclear?PW=&", "", false);
    view->showNewLines();
    EXPECT_EQ(shownTexts(),
              (QStringList{"GET /counter7?PW=********&", "counter7;5\\r", "GET /counterclear?PW=********&"}));

    // Shown again, in their places.
    hide->click();
    EXPECT_EQ(shownTexts(), (QStringList{"GET /output?PW=********&", "GET /counter7?PW=********&", "counter7;5\\r",
                                         "GET /input?PW=********&", "GET /counter?PW=********&",
                                         "GET /counterclear?PW=********&"}));
}

TEST_F(TrafficViewTest, CopiesSelectedLinesAsPlainText)
{
    reads(1, 5);
    view->showNewLines();
    const QStringList all = shown();

    // Lines 2 to 4, as the operator clicks one and shift-clicks another.
    QTest::mouseClick(lines->viewport(), Qt::LeftButton, {}, pointOnRow(1));
    QTest::mouseClick(lines->viewport(), Qt::LeftButton, Qt::ShiftModifier, pointOnRow(3));
    // Emptied first, so that text left on the clipboard by an earlier copy cannot make the checks
    // below pass.
    QApplication::clipboard()->clear();
    QTest::keyClick(lines, Qt::Key_C, Qt::ControlModifier);

    const QMimeData *copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->formats(), QStringList{"text/plain"});
    // The lines are joined by line breaks with none after the last. The same rule gives five
    // breaks for the six lines copied with Ctrl+A further down.
    EXPECT_EQ(copied->text(), all[1] + "\n" + all[2] + "\n" + all[3]);

    // Dragging from the last line up to the first selects them all, upwards.
    QTest::mousePress(lines->viewport(), Qt::LeftButton, {}, pointOnRow(4));
    // The move is built by hand so that it carries the left button as held down, which makes the
    // list treat it as a drag. The button argument itself is NoButton, because a move event is not
    // caused by a button.
    QMouseEvent drag(QEvent::MouseMove, pointOnRow(0), lines->viewport()->mapToGlobal(pointOnRow(0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(lines->viewport(), &drag);
    QTest::mouseRelease(lines->viewport(), Qt::LeftButton, {}, pointOnRow(0));
    QTest::keyClick(lines, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), all.join('\n'));

    // Ctrl+A takes every line.
    reads(6, 6);
    view->showNewLines();
    QTest::keyClick(lines, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(lines, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().count('\n'), 5);
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith("recv   6"));
}

TEST_F(TrafficViewTest, SelectsWithTheKeyboardAndCopiesWithThePasswordMasked)
{
    record.command("GET /output?PW=secret&", "secret", false);
    reads(1, 4);
    view->showNewLines();
    const QStringList all = shown();

    lines->setFocus();
    QTest::keyClick(lines, Qt::Key_Home);
    // Home makes row 0 the current one, and each Shift+Down stretches the selection by a row,
    // giving rows 0 to 2. The plain Down later moves from row 2, the current one, and leaves just
    // row 3 selected.
    QTest::keyClick(lines, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(lines, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(lines, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), all[0] + "\n" + all[1] + "\n" + all[2]);
    EXPECT_TRUE(QApplication::clipboard()->text().contains("GET /output?PW=********&"));
    EXPECT_FALSE(QApplication::clipboard()->text().contains("secret"));

    // Without Shift the selection moves along.
    QTest::keyClick(lines, Qt::Key_Down);
    QTest::keyClick(lines, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), all[3]);
}

TEST_F(TrafficViewTest, FollowsTheEndUnlessTheOperatorScrolledUp)
{
    QScrollBar *bar = lines->verticalScrollBar();
    reads(1, 300);
    view->showNewLines();
    // Makes sure there is something to scroll. If all 300 rows fitted in the window, the value and
    // the maximum would both be 0 and the checks on following would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    reads(301, 400);
    view->showNewLines();
    EXPECT_EQ(bar->value(), bar->maximum());

    // Away from the maximum, the view must stay put as rows are added below. Both the bar's value
    // and the line at the top are compared, and moving the bar back to its maximum turns following
    // on again.
    bar->setValue(50);
    const QString top = topLine();
    reads(401, 500);
    view->showNewLines();
    EXPECT_EQ(bar->value(), 50);
    EXPECT_EQ(topLine(), top);

    bar->setValue(bar->maximum());
    reads(501, 510);
    view->showNewLines();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(shown().back().endsWith("510"));
}

TEST_F(TrafficViewTest, HoldsTenThousandLinesAndKeepsTheOperatorsPlaceAsOldOnesDrop)
{
    const int capacity = int(TrafficRecord::kCapacity);
    reads(1, capacity);
    view->showNewLines();
    QScrollBar *bar = lines->verticalScrollBar();
    // The place chosen must lie past the 700 oldest lines, which are dropped below. Otherwise the
    // line at the top would itself be gone and could not be kept in place.
    bar->setValue(bar->maximum() / 2);
    const QString top = topLine();

    QSignalSpy removed(lines->model(), &QAbstractItemModel::rowsRemoved);
    reads(capacity + 1, capacity + 700);
    view->showNewLines();
    // The oldest lines leave in one go, from the top.
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 0);
    EXPECT_EQ(removed[0][2].toInt(), 699);
    EXPECT_EQ(shown().size(), capacity);
    EXPECT_TRUE(shown().front().endsWith(" 701"));
    EXPECT_TRUE(shown().back().endsWith(QString::number(capacity + 700)));
    EXPECT_EQ(topLine(), top);
}

TEST_F(TrafficViewTest, FilterShowsOnlyLinesHoldingItsTextWhateverTheCase)
{
    record.event(TrafficRecord::Kind::Link, "module connected from 127.0.0.1");
    record.command("GET /output?PW=secret&", "secret", true);
    record.read("output;0001\r");
    record.command("GET /counter7?PW=secret&", "secret", false);
    record.read("counter7;5\r");
    record.event(TrafficRecord::Kind::Link, "module left");
    view->showNewLines();

    auto *filter = view->findChild<QLineEdit *>("le_filter");
    auto *hide = view->findChild<QCheckBox *>("cb_hide_polling");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->placeholderText(), "Filter");
    EXPECT_TRUE(filter->isClearButtonEnabled());

    const struct
    {
        const char *filter;
        bool hidePolling;
        QStringList shown;
    } cases[] = {
        {"", false, {"module connected from 127.0.0.1", "GET /output?PW=********&", "output;0001\\r",
                     "GET /counter7?PW=********&", "counter7;5\\r", "module left"}},
        {"OUTPUT", false, {"GET /output?PW=********&", "output;0001\\r"}},
        {"Module", false, {"module connected from 127.0.0.1", "module left"}},
        {"get /", false, {"GET /output?PW=********&", "GET /counter7?PW=********&"}},
        {"get /", true, {"GET /counter7?PW=********&"}},
        {"output", true, {"output;0001\\r"}},
        // The kind word and the escapes are matched as shown.
        {"recv", false, {"output;0001\\r", "counter7;5\\r"}},
        {";5\\r", false, {"counter7;5\\r"}},
        // The mask is what the line holds, never the password.
        {"secret", false, {}},
        {"********", true, {"GET /counter7?PW=********&"}},
    };
    // Both controls are set for every case, so no case depends on the one before. They act
    // together: a line shows if it holds the text and is not a hidden polling command. The rows
    // are sifted again at once, without showNewLines().
    for (const auto &c : cases) {
        hide->setChecked(c.hidePolling);
        filter->setText(QString::fromLatin1(c.filter));
        EXPECT_EQ(shownTexts(), c.shown) << c.filter << (c.hidePolling ? " hiding polling" : "");
    }

    // Lines to come are sifted as they come.
    hide->setChecked(true);
    filter->setText("COUNTER");
    record.command("GET /counter?PW=secret&", "secret", true);
    record.command("GET /counterclear?PW=secret&", "secret", false);
    record.read("counterclear;0\r");
    record.read("input;0000\r");
    view->showNewLines();
    EXPECT_EQ(shownTexts(), (QStringList{"GET /counter7?PW=********&", "counter7;5\\r",
                                         "GET /counterclear?PW=********&", "counterclear;0\\r"}));

    // Cleared, every line shows again in its place.
    hide->setChecked(false);
    filter->clear();
    // Six lines from the start and four recorded while the filter was on. The polling command and
    // the input reply, which were sifted out on arrival, must be among them.
    EXPECT_EQ(shown().size(), 10);
    EXPECT_EQ(shownTexts().back(), "input;0000\\r");
}

// Collects the boxes the ErrorReporter would present, with their kind and text, for as long as the
// object lives. The reporter is one shared instance, so two of these must not be alive at once:
// the later takes over the presenter, and the first to go clears it.
class RecordedBoxes
{
public:
    RecordedBoxes()
    {
        ErrorReporter::instance().setPresenter(
            [this](ErrorReporter::Box box, const QString &, const QString &text) { shown.emplace_back(box, text); });
    }
    // The presenter captures this object, so it has to be taken out before the object is gone; a
    // later error would otherwise write into a dead vector.
    ~RecordedBoxes() { ErrorReporter::instance().setPresenter({}); }

    std::vector<std::pair<ErrorReporter::Box, QString>> shown;
};

TEST_F(TrafficViewTest, SaveWritesTheLinesShownWithThePasswordMasked)
{
    record.command("GET /output?PW=secret&", "secret", true);
    record.read("output;0001\r");
    record.command("GET /counter3?PW=secret&", "secret", false);
    record.read("counter3;7\r");
    // A reply can repeat the password, so read() also takes one to mask. Without it, the echoed
    // text would carry the password into the view and the saved file.
    record.read("GET /input?PW=secret& echoed", "secret");
    view->showNewLines();
    view->findChild<QCheckBox *>("cb_hide_polling")->setChecked(true);
    view->findChild<QLineEdit *>("le_filter")->setText("counter3");

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("traffic.txt");
    int asked = 0;
    // Stands in for the file dialog, which would block an unattended test. It is given the view as
    // parent, and the path it returns is where the lines go.
    view->setSavePathAsker([&](QWidget *parent) {
        ++asked;
        EXPECT_EQ(parent, view.get());
        return path;
    });
    RecordedBoxes boxes;
    QTest::mouseClick(view->findChild<QPushButton *>("bt_save"), Qt::LeftButton);
    EXPECT_EQ(asked, 1);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(file.readAll());
    // Unlike a copy to the clipboard, the file has a line break after its last line too. Only the
    // rows left by the filter and the check box are written: two of the five recorded.
    EXPECT_EQ(saved, shown().join('\n') + '\n');
    ASSERT_EQ(shownTexts(), (QStringList{"GET /counter3?PW=********&", "counter3;7\\r"}));

    // Everything, echo and all: the password is nowhere in the file.
    view->findChild<QCheckBox *>("cb_hide_polling")->setChecked(false);
    view->findChild<QLineEdit *>("le_filter")->clear();
    ASSERT_TRUE(view->saveTo(path));
    // The handle is still at the end of the first saved file. Closing and opening it again reads
    // what the second save put under that name.
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    EXPECT_EQ(all.count('\n'), 5);
    EXPECT_FALSE(all.contains("secret"));
    EXPECT_TRUE(all.contains("GET /input?PW=********& echoed"));

    // Cancelling the dialog saves nothing and says nothing.
    view->setSavePathAsker([](QWidget *) { return QString(); });
    QTest::mouseClick(view->findChild<QPushButton *>("bt_save"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.shown.empty());
}

struct SaveModeCase
{
    const char *what;
    int before; // mode of a file already under the name; -1: none
    mode_t mask;
};

// The lines tell what the plant did: whatever the mask and whatever file was
// there, only the operator's user may read what Save writes.
TEST_F(TrafficViewTest, SaveWritesAFileOnlyItsOwnerMayRead)
{
    record.event(TrafficRecord::Kind::Link, "module connected from 127.0.0.1");
    view->showNewLines();
    const std::vector<SaveModeCase> cases = {
        {"a new file, the usual mask", -1, 022},
        {"a new file, no mask", -1, 0},
        {"over a file readable by all", 0644, 022},
        {"over a file writable by all", 0666, 0},
    };
    for (const SaveModeCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath("traffic.txt");
        if (c.before >= 0) {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old lines\n");
            old.close();
            // Set by chmod, because the mode a file gets on creation also depends on the process's
            // mask and might not be the one the case names.
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.before)), 0);
        }
        RecordedBoxes boxes;
        {
            // The inner block limits the mask's object to the save itself, so the checks and the
            // next case's old file are made outside it.
            const ScopedUmask mask(c.mask);
            ASSERT_TRUE(view->saveTo(path));
        }
        // The result does not depend on the start: a file at 0666 saved over with mask 0 must end
        // at 0600, just like a new one under mask 022. Keeping the old file's mode would fail the
        // last two cases.
        EXPECT_EQ(modeOf(path), 0600);
        QFile saved(path);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(saved.readAll()), shown().join('\n') + '\n');
        // Nothing is left beside it.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"traffic.txt"});
        EXPECT_TRUE(boxes.shown.empty());
    }
}

TEST_F(TrafficViewTest, SaveThatCannotWriteShowsOneErrorBox)
{
    reads(1, 3);
    view->showNewLines();
    // A folder that is a regular file: not even root can write below it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("plain");
    {
        QFile plain(file);
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    const QString path = file + "/traffic.txt";
    view->setSavePathAsker([&](QWidget *) { return path; });

    RecordedBoxes boxes;
    QTest::mouseClick(view->findChild<QPushButton *>("bt_save"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !boxes.shown.empty(); }, 5000));
    // Anything queued behind it would have come by now.
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].first, ErrorReporter::Box::Error);
    EXPECT_TRUE(boxes.shown[0].second.startsWith("Could not save the traffic lines to " + path + ": "))
        << boxes.shown[0].second.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(TrafficViewTest, ShowsTheLinkStatisticsAndResetSetsThemToZero)
{
    link(LinkEvent::Kind::Connected);
    for (const qint64 delay : {40, 55, 70}) {
        // The test clock moves between a command and its reply, so the reply times are exactly 40,
        // 55 and 70 ms: last 70, median 55, worst 70.
        record.command("GET /input?PW=&", "", true);
        now += delay;
        record.read("input;0000\r");
        statistics.repliesDecoded(1);
    }
    record.command("GET /output?PW=&", "", true);
    record.command("GET /counter?PW=&", "", true);
    // The two commands just sent have no reply when the link fails, so they count as left
    // unanswered. The Disconnected that follows must not count them again, nor add a second dead
    // link. The command sent after reconnecting is the one still waiting.
    link(LinkEvent::Kind::Failed);
    link(LinkEvent::Kind::Disconnected);
    link(LinkEvent::Kind::Connected);
    record.command("GET /output?PW=&", "", true);
    // The open view shows the figures once a second, all together.
    const int deadline = 3 * int(LinkStatisticsBox::kInterval.count());
    // Waiting for one figure is enough, as they are refreshed together; the others can then be
    // compared directly. Three intervals leave room for a slow run.
    ASSERT_TRUE(waitUntil([this] { return figure("stat_reply_time").endsWith("(3 in the last minute)"); }, deadline));

    EXPECT_EQ(figure("stat_commands_sent"), "6");
    EXPECT_EQ(figure("stat_replies_read"), "3");
    EXPECT_EQ(figure("stat_module_connections"), "2");
    EXPECT_EQ(figure("stat_waiting_now"), "1");
    EXPECT_EQ(figure("stat_left_unanswered"), "2");
    EXPECT_EQ(figure("stat_dead_links"), "1");
    EXPECT_EQ(figure("stat_reply_time"), "last 70 ms, median 55 ms, worst 70 ms (3 in the last minute)");

    // A minute on, with no line since, the open view shows them gone.
    now += LinkStatistics::kWindow.count();
    ASSERT_TRUE(waitUntil([this] { return figure("stat_reply_time").endsWith("(0 in the last minute)"); }, deadline));
    EXPECT_EQ(figure("stat_reply_time"), "last 70 ms, median \u2013, worst \u2013 (0 in the last minute)");

    // Reset shows at once, without waiting for the next refresh. It also forgets the command still
    // waiting and the last reply time, which the passing minute had left alone.
    QTest::mouseClick(view->findChild<QPushButton *>("bt_reset_statistics"), Qt::LeftButton);
    for (const char *name : {"stat_commands_sent", "stat_replies_read", "stat_module_connections", "stat_waiting_now",
                             "stat_left_unanswered", "stat_dead_links"})
        EXPECT_EQ(figure(name), "0") << name;
    EXPECT_EQ(figure("stat_reply_time"), "last \u2013, median \u2013, worst \u2013 (0 in the last minute)");

    // Closed, the view looks at the figures no more; opened again, it shows
    // them as they stand at once.
    view->hide();
    EXPECT_FALSE(view->findChild<QTimer *>("timer_statistics")->isActive());
    // Recorded while the view is hidden, yet still counted through the listener. The 1 must be
    // there right after show(), so opening the view has to refresh the figures itself as well as
    // start the timer.
    record.command("GET /output?PW=&", "", true);
    view->show();
    EXPECT_TRUE(view->findChild<QTimer *>("timer_statistics")->isActive());
    EXPECT_EQ(figure("stat_commands_sent"), "1");
}

} // namespace
