// Faulty and hostile clients against the real window: whatever arrives on the
// port, the console keeps running, keeps its resources bounded and shows only
// what decoding of the bytes says.
#include "WindowFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>

#include <random>

namespace {

// Sockets only: a font file or a pipe the toolkit opens on its own, when the
// machine is busy enough to paint later, is no leak of the link's.
int openDescriptors()
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    int sockets = 0;
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(descriptors.filePath(name)).symLinkTarget().contains(QStringLiteral("socket:[")))
            ++sockets;
    }
    return sockets;
}

// Lets deferred deletions of closed sockets run before counting.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(10);
    }
}

// Waits for the sockets closed meanwhile to be deleted, down to this count.
bool descriptorsBackTo(int count)
{
    return waitUntil(
        [count] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return openDescriptors() == count;
        },
        FakeModule::kTimeoutMs);
}

class HostileModuleTest : public WindowFixture
{
protected:
    // Every box and field as the window shows it: row by row, the output box,
    // the input box, the counter field.
    static constexpr int kShownPerRow = 3;
    static constexpr int counterShown(int n) { return kShownPerRow * n + 2; }

    QStringList windowState() const
    {
        QStringList state;
        for (int n = 0; n < 12; ++n)
            state << QString::number(box("cb_output", n)->isChecked()) << QString::number(box("cb_input", n)->isChecked())
                  << counter(n)->text();
        return state;
    }

    // Proves the console still decodes: a marker reply sent on its own shows.
    // A control byte first ends whatever unfinished text came before, which
    // the marker would otherwise complete.
    bool stillDecodes(FakeModule &module, const QByteArray &marker = "counter11;alive\r")
    {
        module.send("\r" + marker);
        return QTest::qWaitFor([this] { return counter(11)->text() == "alive"; }, 10000);
    }
};

TEST_F(HostileModuleTest, GarbageThatIsNoReplyChangesNothing)
{
    FakeModule module;
    connectModule(module);
    const QStringList before = windowState();

    // Binary noise in which no reply can start with a known letter.
    std::mt19937 random(7);
    QByteArray noise(256 * 1024, '\0');
    for (char &byte : noise) {
        byte = char(random() & 0xFF);
        if (byte == 'o' || byte == 'i' || byte == 'c')
            byte = 'x';
    }
    module.send(noise);
    // A megabyte with no terminator at all.
    module.send(QByteArray(1 << 20, 'x'));

    ASSERT_TRUE(stillDecodes(module));
    QStringList after = windowState();
    after[counterShown(11)] = before[counterShown(11)]; // the marker
    EXPECT_EQ(after, before);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
}

TEST_F(HostileModuleTest, BurstOfSmallRepliesTouchesOnlyItsOwnField)
{
    FakeModule module;
    connectModule(module);

    QByteArray burst;
    for (int i = 0; i < 100000; ++i)
        burst += "counter5;7\r";
    module.send(burst);
    ASSERT_TRUE(QTest::qWaitFor([this] { return counter(5)->text() == "7"; }, 10000));
    ASSERT_TRUE(stillDecodes(module));
    // Replies cut in two by the network may blank the field on the way; the
    // last whole one shows.
    module.send("counter5;8\r");
    EXPECT_TRUE(QTest::qWaitFor([this] { return counter(5)->text() == "8"; }, 10000));
    for (int n = 0; n < 11; ++n) {
        EXPECT_FALSE(box("cb_output", n)->isChecked());
        EXPECT_FALSE(box("cb_input", n)->isChecked());
        if (n != 5) {
            EXPECT_EQ(counter(n)->text(), "0") << n;
        }
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(HostileModuleTest, ThousandConnectsAndDisconnectsLeakNoSockets)
{
    const quint16 port = listenOn("0");
    ASSERT_NE(port, 0);
    settle();
    const int before = openDescriptors();
    ASSERT_GT(before, 0) << "the listening socket is counted";

    for (int i = 0; i < 1000; ++i) {
        FakeModule module;
        ASSERT_TRUE(module.connectTo(port)) << i;
        ASSERT_TRUE(module.expect("GET /output?PW=&")) << i;
        module.leave();
        ASSERT_TRUE(waitUntil([this] { return server()->activeConnections() == 0; }, 5000)) << i;
    }
    EXPECT_TRUE(descriptorsBackTo(before)) << openDescriptors() << " open, " << before << " before";
    EXPECT_EQ(status(), "Listening");
    EXPECT_FALSE(ioEnabled());
}

TEST_F(HostileModuleTest, ExtraClientsAreAllTurnedAwayWhileTheModuleIsServed)
{
    FakeModule module;
    connectModule(module);
    settle();
    const int before = openDescriptors();

    {
        std::vector<std::unique_ptr<FakeModule>> extras;
        for (int i = 0; i < 200; ++i) {
            extras.push_back(std::make_unique<FakeModule>());
            ASSERT_TRUE(extras.back()->connectTo(server()->listeningPort())) << i;
        }
        for (auto &extra : extras) {
            ASSERT_TRUE(extra->waitUntilClosed());
            EXPECT_TRUE(extra->received().isEmpty());
        }
    }
    EXPECT_TRUE(descriptorsBackTo(before)) << openDescriptors() << " open, " << before << " before";
    EXPECT_EQ(server()->activeConnections(), 1);
    EXPECT_EQ(status(), "Connected to 127.0.0.1");

    QTest::mouseClick(button("bt_inputs_read"), Qt::LeftButton);
    EXPECT_TRUE(module.expect("GET /input?PW=&"));
    EXPECT_TRUE(stillDecodes(module));
}

TEST_F(HostileModuleTest, ModuleThatStopsReadingWhilePollingIsLetGo)
{
    FakeModule module;
    // Long commands fill the network's buffers in a second rather than minutes.
    edit("ed_password")->setText(QString(16 * 1024, 'p'));
    connectModule(module);
    module.pauseReading();

    control<QCheckBox>("cb_output_polling")->setChecked(true);
    control<QCheckBox>("cb_input_polling")->setChecked(true);
    control<QCheckBox>("cb_counter_polling")->setChecked(true);
    edit("ed_interval")->setText("1");

    ASSERT_TRUE(QTest::qWaitFor([this] { return status() == "Listening"; }, 60000));
    EXPECT_FALSE(ioEnabled());
    EXPECT_EQ(server()->activeConnections(), 0);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(HostileModuleTest, FloodOfFaultyRepliesOpensOneErrorBoxAtATime)
{
    FakeModule module;
    connectModule(module);

    // The first box stays open, as an operator would leave it, while the
    // module keeps sending replies that each raise the conversion error.
    int presented = 0;
    ErrorReporter::instance().setPresenter([&](ErrorReporter::Box, const QString &, const QString &text) {
        boxes.push_back({ErrorReporter::Box::Error, {}, text});
        if (++presented > 1)
            return;
        for (int i = 0; i < 200; ++i) {
            module.send("counterX;1\r");
            QTest::qWait(1);
        }
        module.send("counter4;behind the box\r");
        EXPECT_TRUE(QTest::qWaitFor([this] { return counter(4)->text() == "behind the box"; }, 10000));
    });

    module.send("counterX;1\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented >= 1; }, 10000));
    // Decoding went on behind the open box, and no second box opened in it.
    EXPECT_EQ(counter(4)->text(), "behind the box");
    EXPECT_EQ(presented, 1);

    // Once closed, the next error is shown again.
    module.send("counterY;1\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented == 2; }, 10000));
    EXPECT_EQ(boxes.back().text, "'Y' ist kein g\u00fcltiger Integerwert.");
}

TEST_F(HostileModuleTest, PasswordNeverShowsInTheWindowOrItsBoxes)
{
    const QString password = QStringLiteral("Pw-7f3a9");
    edit("ed_password")->setText(password);
    FakeModule module;
    connectModule(module);

    // The paths that show a text: a conversion error, a failing port, the
    // status line after the module leaves.
    module.send(("counter" + password.left(1) + ";1\r").toUtf8());
    ASSERT_TRUE(waitForBoxes(1));
    module.leave();
    ASSERT_TRUE(QTest::qWaitFor([this] { return status() == "Listening"; }, FakeModule::kTimeoutMs));
    QTest::mouseClick(button("bt_listenstop"), Qt::LeftButton);
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    edit("ed_port")->setText(QString::number(holder.serverPort()));
    QTest::mouseClick(button("bt_listen"), Qt::LeftButton);
    ASSERT_TRUE(waitForBoxes(2));

    EXPECT_EQ(edit("ed_password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit("ed_password")->displayText(), QString(password.size(), edit("ed_password")->displayText().front()));
    EXPECT_FALSE(edit("ed_password")->displayText().contains(password));
    for (const ShownBox &shown : boxes) {
        EXPECT_FALSE(shown.text.contains(password)) << shown.text.toStdString();
        EXPECT_FALSE(shown.title.contains(password));
    }
    EXPECT_FALSE(status().contains(password));
    EXPECT_FALSE(form->windowTitle().contains(password));
}

} // namespace
