#include "RawClient.h"
#include "NamedCases.h"
#include "QtPrinters.h"
#include "WindowFixture.h"

#include <QTcpServer>

#include <cerrno>
#include <cstring>

namespace {

using WindowConnectionTest = WindowFixture;

TEST_F(WindowConnectionTest, ListenThenAModuleConnectsAndIsGreetedWithReadAllOutputs)
{
    const quint16 port = listenOn("0");
    ASSERT_NE(port, 0);
    EXPECT_EQ(status(), "Listening");
    EXPECT_FALSE(button("bt_listen")->isEnabled());
    EXPECT_TRUE(button("bt_listenstop")->isEnabled());
    EXPECT_FALSE(ioEnabled());

    edit("ed_password")->setText("s3cret");
    FakeModule module;
    ASSERT_TRUE(module.connectTo(port));
    EXPECT_TRUE(module.expect("GET /output?PW=s3cret&"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return ioEnabled(); }, FakeModule::kTimeoutMs));
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
    EXPECT_TRUE(box("cb_output", 0)->isEnabled());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowConnectionTest, RepliesShowInTheBoxesAndFields)
{
    FakeModule module;
    connectModule(module);

    module.send("output;0a5f\rinput;0800\rcounter3;1234\r");
    ASSERT_TRUE(QTest::qWaitFor([this] { return counter(3)->text() == "1234"; }, FakeModule::kTimeoutMs));
    for (int n = 0; n < 12; ++n) {
        EXPECT_EQ(box("cb_output", n)->isChecked(), bool(0xA5F & (1 << n))) << n;
        EXPECT_EQ(box("cb_input", n)->isChecked(), n == 11) << n;
        if (n != 3) {
            EXPECT_EQ(counter(n)->text(), "0");
        }
    }

    module.send("counter;1;2;3;4;5;6;7;8;9;10;11;12\r");
    ASSERT_TRUE(QTest::qWaitFor([this] { return counter(11)->text() == "12"; }, FakeModule::kTimeoutMs));
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ(counter(n)->text(), QString::number(n + 1));
    // Setting boxes from replies sends nothing back: the read asked for now
    // is the next thing on the wire.
    QTest::mouseClick(button("bt_inputs_read"), Qt::LeftButton);
    EXPECT_TRUE(module.expect("GET /input?PW=&"));
}

TEST_F(WindowConnectionTest, CounterIndexThatIsNoNumberShowsTheConversionErrorAndKeepsTheLink)
{
    FakeModule module;
    connectModule(module);

    module.send("counterA;5\r");
    ASSERT_TRUE(waitForBoxes(1));
    EXPECT_EQ(boxes[0].box, ErrorReporter::Box::Error);
    EXPECT_EQ(boxes[0].text, "'A' ist kein g\u00fcltiger Integerwert.");
    EXPECT_EQ(boxes[0].title, ErrorReporter::applicationTitle());

    module.send("counter5;9\r");
    EXPECT_TRUE(QTest::qWaitFor([this] { return counter(5)->text() == "9"; }, FakeModule::kTimeoutMs));
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
}

TEST_F(WindowConnectionTest, SecondModuleIsClosedUntouchedAndTheFirstKeepsItsLink)
{
    FakeModule first;
    connectModule(first);

    FakeModule second;
    ASSERT_TRUE(second.connectTo(server()->listeningPort()));
    ASSERT_TRUE(second.waitUntilClosed());
    EXPECT_TRUE(second.received().isEmpty());
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
    EXPECT_TRUE(ioEnabled());
    EXPECT_EQ(server()->activeConnections(), 1);

    first.send("output;0003\r");
    EXPECT_TRUE(QTest::qWaitFor([this] { return box("cb_output", 1)->isChecked(); }, FakeModule::kTimeoutMs));
    EXPECT_TRUE(boxes.empty());
}

// With a module address set, only a client from it gets the password: any
// other is closed before anything is sent to it, opens no box, and leaves the
// module its place.
TEST_F(WindowConnectionTest, OnlyTheModuleAddressIsServed)
{
    edit("ed_password")->setText("s3cret");
    form->setModuleAddress("127.0.0.2");
    const quint16 port = listenOn("0");
    EXPECT_TRUE(trafficShows(QStringLiteral("listening on port %1, only a module from 127.0.0.2 is served").arg(port)));

    RawClient stranger;
    ASSERT_TRUE(stranger.bindTo("127.0.0.1"));
    ASSERT_TRUE(stranger.connectTo(port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stranger.isClosedByPeer(); }, FakeModule::kTimeoutMs));
    EXPECT_TRUE(stranger.readAvailable().isEmpty());
    EXPECT_TRUE(trafficShows("client from 127.0.0.1 refused: not the module address"));
    EXPECT_EQ(status(), "Listening");

    RawClient module;
    ASSERT_TRUE(module.bindTo("127.0.0.2"));
    ASSERT_TRUE(module.connectTo(port));
    QByteArray greeting;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (greeting += module.readAvailable()) == "GET /output?PW=s3cret&"; },
                                FakeModule::kTimeoutMs));
    EXPECT_EQ(status(), "Connected to 127.0.0.2");

    // Another stranger while the module is served: it keeps its place.
    RawClient another;
    ASSERT_TRUE(another.bindTo("127.0.0.3"));
    ASSERT_TRUE(another.connectTo(port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return another.isClosedByPeer(); }, FakeModule::kTimeoutMs));
    EXPECT_EQ(server()->activeConnections(), 1);
    EXPECT_EQ(status(), "Connected to 127.0.0.2");
    EXPECT_TRUE(boxes.empty());
}

// A module address set while a client is served (the Settings dialog, say):
// a client from another address is closed at once, before the next command
// goes out; one from that address, or any while it is emptied, stays served.
struct AddressSetWhileServedCase : cases::Named
{
    const char *address;
    bool served;
};

using AddressSetWhileServedTest = cases::Test<AddressSetWhileServedCase, WindowFixture>;

TEST_P(AddressSetWhileServedTest, ClosesAClientFromAnotherAddressAtOnce)
{
    FakeModule module;
    connectModule(module);
    form->setModuleAddress(GetParam().address);
    control<QCheckBox>("cb_output_polling")->setChecked(true);
    edit("ed_interval")->setText("5");
    if (GetParam().served) {
        EXPECT_TRUE(module.expect("GET /output?PW=&"));
        EXPECT_EQ(status(), "Connected to 127.0.0.1");
        EXPECT_TRUE(ioEnabled());
        EXPECT_TRUE(boxes.empty());
        return;
    }
    EXPECT_EQ(server()->activeConnections(), 0);
    EXPECT_EQ(status(), "Listening");
    EXPECT_FALSE(ioEnabled());
    EXPECT_TRUE(trafficShows("client from 127.0.0.1 refused: not the module address"));
    ASSERT_TRUE(module.waitUntilClosed());
    EXPECT_TRUE(module.received().isEmpty());
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressSetWhileServedTest,
                         testing::Values(AddressSetWhileServedCase{"AnotherAddress", "127.0.0.2", false},
                                         AddressSetWhileServedCase{"ItsOwnAddress", "127.0.0.1", true},
                                         AddressSetWhileServedCase{"AnyAddress", "", true}),
                         cases::byName);

TEST_F(WindowConnectionTest, ModuleLeavesAndANewOneConnectsWithoutListeningAgain)
{
    FakeModule first;
    connectModule(first);

    first.leave();
    ASSERT_TRUE(QTest::qWaitFor([this] { return status() == "Listening"; }, FakeModule::kTimeoutMs));
    EXPECT_FALSE(ioEnabled());
    EXPECT_TRUE(button("bt_listenstop")->isEnabled());
    EXPECT_FALSE(button("bt_listen")->isEnabled());

    FakeModule next;
    ASSERT_TRUE(next.connectTo(server()->listeningPort()));
    EXPECT_TRUE(next.expect("GET /output?PW=&"));
    EXPECT_TRUE(QTest::qWaitFor([this] { return ioEnabled(); }, FakeModule::kTimeoutMs));
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
}

TEST_F(WindowConnectionTest, StopListenDropsTheModuleAndListenWorksAgainOnTheSamePort)
{
    FakeModule module;
    connectModule(module);
    const quint16 port = server()->listeningPort();

    QTest::mouseClick(button("bt_listenstop"), Qt::LeftButton);
    EXPECT_TRUE(module.waitUntilClosed());
    EXPECT_EQ(status(), "No Connection");
    EXPECT_FALSE(ioEnabled());
    EXPECT_TRUE(button("bt_listen")->isEnabled());
    EXPECT_FALSE(button("bt_listenstop")->isEnabled());
    EXPECT_FALSE(server()->isActive());

    EXPECT_EQ(listenOn(QString::number(port)), port);
    EXPECT_EQ(status(), "Listening");
    FakeModule again;
    ASSERT_TRUE(again.connectTo(port));
    EXPECT_TRUE(again.expect("GET /output?PW=&"));
    EXPECT_TRUE(boxes.empty());
}

struct PortTextCase : cases::Known<QString>
{
    bool listens;
    QString box; // what the operator is shown, if anything
};

using PortTextTest = cases::Test<PortTextCase, WindowFixture>;

TEST_P(PortTextTest, IsConvertedOrRefused)
{
    const quint16 port = listenOn(GetParam().input);
    if (GetParam().listens) {
        EXPECT_NE(port, 0);
        EXPECT_EQ(status(), "Listening");
        EXPECT_TRUE(boxes.empty());
        return;
    }
    ASSERT_TRUE(waitForBoxes(1));
    EXPECT_EQ(boxes[0].text, GetParam().box);
    // The empty port is the program's own message, a plain box shown at once;
    // the others are errors.
    EXPECT_EQ(boxes[0].box, GetParam().input.isEmpty() ? ErrorReporter::Box::Message : ErrorReporter::Box::Error);
    EXPECT_EQ(boxes[0].title, ErrorReporter::applicationTitle());
    EXPECT_FALSE(server()->isActive());
    EXPECT_EQ(status(), "No Connection");
    EXPECT_TRUE(button("bt_listen")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PortTextTest,
    testing::Values(
        // Port 0 asks the system for a free port; 65536 keeps only its low 16 bits, 0.
        PortTextCase{" 0", true, {}}, PortTextCase{"65536", true, {}}, PortTextCase{"$0", true, {}},
        PortTextCase{"80 ", false, "'80 ' ist kein g\u00fcltiger Integerwert."},
        PortTextCase{"abc", false, "'abc' ist kein g\u00fcltiger Integerwert."},
        PortTextCase{"", false, "No local port!"}));


TEST_F(WindowConnectionTest, PortChangedBetweenStopListenAndListenTakesEffect)
{
    const quint16 first = listenOn("0");
    ASSERT_NE(first, 0);
    QTest::mouseClick(button("bt_listenstop"), Qt::LeftButton);

    QTcpServer probe; // a port that is free now
    ASSERT_TRUE(probe.listen(QHostAddress::Any, 0));
    const quint16 second = probe.serverPort();
    probe.close();
    ASSERT_NE(second, first);
    EXPECT_EQ(listenOn(QString::number(second)), second);

    FakeModule module;
    ASSERT_TRUE(module.connectTo(second));
    EXPECT_TRUE(module.expect("GET /output?PW=&"));
}

// A client turned away while the module is served may have sent something
// already; none of it ever reaches the window.
TEST_F(WindowConnectionTest, BytesFromATurnedAwayClientAreNeverDecoded)
{
    FakeModule module;
    connectModule(module);
    RawClient intruder;
    ASSERT_TRUE(intruder.connectTo(server()->listeningPort()));
    ASSERT_TRUE(intruder.write("output;0FFF\rinput;0FFF\rcounter;1;1;1;1;1;1;1;1;1;1;1;1\r"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return intruder.isClosedByPeer(); }, FakeModule::kTimeoutMs));

    module.send("counter5;served\r");
    ASSERT_TRUE(QTest::qWaitFor([this] { return counter(5)->text() == "served"; }, FakeModule::kTimeoutMs));
    for (int n = 0; n < 12; ++n) {
        EXPECT_FALSE(box("cb_output", n)->isChecked()) << n;
        EXPECT_FALSE(box("cb_input", n)->isChecked()) << n;
        if (n != 5) {
            EXPECT_EQ(counter(n)->text(), "0") << n;
        }
    }
}

// When the module leaves, the window keeps what it last showed, greyed out:
// the operator sees the last known state and that it is no longer live.
TEST_F(WindowConnectionTest, ValuesStayShownDisabledAfterTheModuleLeaves)
{
    FakeModule module;
    connectModule(module);
    module.send("output;0A5F\rinput;0003\rcounter9;321\r");
    ASSERT_TRUE(QTest::qWaitFor([this] { return counter(9)->text() == "321"; }, FakeModule::kTimeoutMs));
    module.leave();
    ASSERT_TRUE(QTest::qWaitFor([this] { return status() == "Listening"; }, FakeModule::kTimeoutMs));

    EXPECT_FALSE(ioEnabled());
    for (int n = 0; n < 12; ++n) {
        EXPECT_EQ(box("cb_output", n)->isChecked(), bool(0xA5F & (1 << n))) << n;
        EXPECT_EQ(box("cb_input", n)->isChecked(), n < 2) << n;
    }
    EXPECT_EQ(counter(9)->text(), "321");
}

// What the module shown before the next one left in the rows, and how it
// was let go.
struct EarlierModuleGone : cases::Named
{
    bool replied;       // false: it never answered, the operator set the rows
    bool stopListening; // false: the module left by itself
};

using NextModuleTest = cases::Test<EarlierModuleGone, WindowFixture>;

// A module served after another is shown with nothing of the other's: every
// box not known (the stock partly checked look), every counter field empty,
// until its own replies name its channels, each channel as it is named.
TEST_P(NextModuleTest, ShowsNothingOfTheEarlierModuleUntilItsOwnReplies)
{
    FakeModule first;
    connectModule(first);
    if (GetParam().replied) {
        first.send("output;0A5F\rinput;0003\rcounter;1;2;3;4;5;6;7;8;9;10;11;12\r");
        ASSERT_TRUE(QTest::qWaitFor([this] { return counter(11)->text() == "12"; }, FakeModule::kTimeoutMs));
    } else {
        QTest::mouseClick(box("cb_output", 5), Qt::LeftButton);
        ASSERT_TRUE(first.expect("GET /outputaccess?PW=&Mask=0020&State=0020&"));
        QTest::mouseClick(box("cb_input", 2), Qt::LeftButton);
        counter(7)->setText("typed");
    }
    if (GetParam().stopListening) {
        button("bt_listenstop")->click();
        ASSERT_TRUE(first.waitUntilClosed());
        ASSERT_NE(listenOn("0"), 0);
    } else {
        first.leave();
        ASSERT_TRUE(QTest::qWaitFor([this] { return status() == "Listening"; }, FakeModule::kTimeoutMs));
    }

    FakeModule next;
    ASSERT_TRUE(next.connectTo(server()->listeningPort()));
    ASSERT_TRUE(next.expect("GET /output?PW=&"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return ioEnabled(); }, FakeModule::kTimeoutMs));
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
    for (int n = 0; n < 12; ++n) {
        EXPECT_EQ(box("cb_output", n)->checkState(), Qt::PartiallyChecked) << n;
        EXPECT_EQ(box("cb_input", n)->checkState(), Qt::PartiallyChecked) << n;
        EXPECT_EQ(counter(n)->text(), "") << n;
    }

    next.send("output;0100\rcounter4;77\r");
    ASSERT_TRUE(QTest::qWaitFor([this] { return counter(4)->text() == "77"; }, FakeModule::kTimeoutMs));
    for (int n = 0; n < 12; ++n) {
        EXPECT_EQ(box("cb_output", n)->checkState(), n == 8 ? Qt::Checked : Qt::Unchecked) << n;
        EXPECT_EQ(box("cb_input", n)->checkState(), Qt::PartiallyChecked) << n;
        EXPECT_EQ(counter(n)->text(), n == 4 ? "77" : "") << n;
    }
    next.send("input;0800\r");
    ASSERT_TRUE(QTest::qWaitFor([this] { return box("cb_input", 11)->checkState() == Qt::Checked; },
                                FakeModule::kTimeoutMs));
    for (int n = 0; n < 11; ++n)
        EXPECT_EQ(box("cb_input", n)->checkState(), Qt::Unchecked) << n;
}

INSTANTIATE_TEST_SUITE_P(Modules, NextModuleTest,
                         testing::Values(EarlierModuleGone{{"TheModuleLeft"}, true, false},
                                         EarlierModuleGone{{"ListeningStoppedAndStartedAgain"}, true, true},
                                         EarlierModuleGone{{"NoReplyButTheOperatorsClicks"}, false, false}),
                         cases::byName);

// The operator's clicks on boxes whose state is not known: a left click or
// the space bar ticks an output and switches it on, as a stock three-state
// box goes on from there; a right release, which resends a box's state, has
// nothing to send; no click makes a box not known again.
TEST_F(WindowConnectionTest, ClicksOnBoxesNotKnown)
{
    FakeModule first;
    connectModule(first);
    first.send("output;0FFF\rinput;0FFF\r");
    ASSERT_TRUE(QTest::qWaitFor([this] { return box("cb_input", 0)->isChecked(); }, FakeModule::kTimeoutMs));
    first.leave();
    ASSERT_TRUE(QTest::qWaitFor([this] { return status() == "Listening"; }, FakeModule::kTimeoutMs));
    FakeModule next;
    ASSERT_TRUE(next.connectTo(server()->listeningPort()));
    ASSERT_TRUE(next.expect("GET /output?PW=&"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return ioEnabled(); }, FakeModule::kTimeoutMs));
    ASSERT_EQ(box("cb_output", 5)->checkState(), Qt::PartiallyChecked);

    QTest::mouseClick(box("cb_output", 6), Qt::RightButton);
    EXPECT_EQ(box("cb_output", 6)->checkState(), Qt::PartiallyChecked);
    QTest::mouseClick(box("cb_output", 5), Qt::LeftButton);
    EXPECT_EQ(box("cb_output", 5)->checkState(), Qt::Checked);
    EXPECT_TRUE(next.expect("GET /outputaccess?PW=&Mask=0020&State=0020&"));
    QTest::mouseClick(box("cb_output", 5), Qt::LeftButton);
    EXPECT_EQ(box("cb_output", 5)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(next.expect("GET /outputaccess?PW=&Mask=0020&State=0000&"));
    QTest::mouseClick(box("cb_output", 5), Qt::LeftButton);
    EXPECT_EQ(box("cb_output", 5)->checkState(), Qt::Checked);
    EXPECT_TRUE(next.expect("GET /outputaccess?PW=&Mask=0020&State=0020&"));

    QCheckBox *output7 = box("cb_output", 7);
    output7->setFocus();
    QTest::keyClick(output7, Qt::Key_Space);
    EXPECT_EQ(output7->checkState(), Qt::Checked);
    EXPECT_TRUE(next.expect("GET /outputaccess?PW=&Mask=0080&State=0080&"));

    QCheckBox *input3 = box("cb_input", 3);
    for (const Qt::CheckState state : {Qt::Checked, Qt::Unchecked, Qt::Checked}) {
        QTest::mouseClick(input3, Qt::LeftButton);
        EXPECT_EQ(input3->checkState(), state);
    }
    // The right release above sent nothing: the read asked for now is next.
    QTest::mouseClick(button("bt_inputs_read"), Qt::LeftButton);
    EXPECT_TRUE(next.expect("GET /input?PW=&"));
}

// A send that fails at once: the link is closed first (status and I/O group
// follow), and the box opens only after the handler has returned.
TEST_F(WindowConnectionTest, SendThatFailsAtOnceClosesTheLinkThenShowsTheBox)
{
    const quint16 port = listenOn("0");
    RawClient module;
    ASSERT_TRUE(module.connectTo(port));
    ASSERT_TRUE(QTest::qWaitFor([this] { return ioEnabled(); }, FakeModule::kTimeoutMs));
    // The reset reaches the console's socket before this returns; the
    // console's event loop does not run until the click has been handled.
    module.reset();

    button("bt_outputs_read")->click();
    EXPECT_EQ(status(), "Listening");
    EXPECT_FALSE(ioEnabled());
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(waitForBoxes(1));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Windows-Socket-Fehler: %1 (%2), auf API 'send'")
                                 .arg(QString::fromLocal8Bit(std::strerror(ECONNRESET)))
                                 .arg(ECONNRESET));
    EXPECT_EQ(server()->activeConnections(), 0);
}

TEST_F(WindowConnectionTest, PortInUseNamesTheFailingCall)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));

    listenOn(QString::number(holder.serverPort()));
    ASSERT_TRUE(waitForBoxes(1));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Windows-Socket-Fehler: %1 (98), auf API 'bind'")
                                 .arg(QString::fromLocal8Bit(std::strerror(EADDRINUSE))));
    EXPECT_FALSE(server()->isActive());
    EXPECT_EQ(status(), "No Connection");
    EXPECT_TRUE(button("bt_listen")->isEnabled());
    EXPECT_FALSE(button("bt_listenstop")->isEnabled());
}

TEST_F(WindowConnectionTest, ClosingTheWindowWithAModuleConnectedEndsTheLink)
{
    FakeModule module;
    connectModule(module);
    closeWindow();
    EXPECT_TRUE(module.waitUntilClosed());
}

} // namespace
