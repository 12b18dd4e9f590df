// The settings the console keeps between runs: what comes back, what never
// is stored, what a damaged file gives, and a kept module address that
// cannot be used.
#include "FakeModule.h"
#include "ModuleServer.h"
#include "QtPrinters.h"
#include "SessionSettings.h"
#include "SettingsConsole.h"
#include "SettingsDialog.h"
#include "WindowSettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

namespace {

class SettingsTest : public SettingsConsole
{
protected:
    void type(QLineEdit *field, const QString &text)
    {
        field->selectAll();
        QTest::keyClicks(field, text);
        ASSERT_EQ(field->text(), text);
    }

    QWidget *trafficView()
    {
        QTest::mouseClick(control<QToolButton>("bt_traffic"), Qt::LeftButton);
        return window().findChild<QWidget *>("TrafficView");
    }

    SettingsDialog *openDialog()
    {
        QTest::mouseClick(control<QToolButton>("bt_settings"), Qt::LeftButton);
        // One closed before may still wait for its deletion.
        for (auto *dialog : window().findChildren<SettingsDialog *>())
            if (dialog->isVisible())
                return dialog;
        ADD_FAILURE() << "no Settings dialog opened";
        return nullptr;
    }

    void confirm(SettingsDialog *dialog)
    {
        auto *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        ASSERT_TRUE(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
    }

    // Where a window opens when nothing is kept.
    static QRect designedGeometry()
    {
        Tmirad_ascii_server plain;
        return QRect(plain.pos(), plain.size());
    }

    // A settings file keeping the geometry, as QWidget::saveGeometry gives
    // it, of a console window left at `place`: its frame's corner and its
    // inner size.
    static QByteArray geometryKept(const QRect &place)
    {
        QWidget window;
        window.move(place.topLeft());
        window.resize(place.size());
        // Shown, so that the geometry holds the frame round the window.
        window.show();
        QTemporaryDir folder;
        const QString path = folder.filePath("geometry.conf");
        QSettings(path, QSettings::IniFormat).setValue("window/geometry", window.saveGeometry());
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(SettingsTest, WhatTheOperatorSetComesBackNextRunButNeverThePasswordOrPolling)
{
    const QString logFolder = QDir(folder()).filePath("log");
    ASSERT_TRUE(QDir().mkpath(logFolder));
    const QString password = QStringLiteral("Pw-7&only-mine");

    start();
    type(edit("ed_port"), "5020");
    // The I/O group, and the field in it, take input only while a module is
    // connected; the text changes as it would by typing.
    edit("ed_interval")->setText("100");
    type(edit("ed_password"), password);
    control<QCheckBox>("cb_output_polling")->click();
    control<QCheckBox>("cb_counter_polling")->click();
    window().move(40, 30);
    window().resize(window().width() + 60, window().height() + 20);
    const QRect consolePlace(window().pos(), window().size());

    QWidget *view = trafficView();
    ASSERT_NE(view, nullptr);
    view->move(120, 50);
    view->resize(600, 320);
    view->findChild<QCheckBox *>("cb_hide_polling")->click();

    SettingsDialog *dialog = openDialog();
    type(dialog->findChild<QLineEdit *>("ed_module_address"), "192.168.7.21");
    type(dialog->findChild<QLineEdit *>("ed_log_folder"), logFolder);
    confirm(dialog);
    EXPECT_EQ(console->settings().moduleAddress(), "192.168.7.21");
    close();

    EXPECT_FALSE(written().contains(password.toUtf8())) << written().toStdString();
    EXPECT_FALSE(written().contains("Pw-7")) << written().toStdString();

    start();
    EXPECT_EQ(edit("ed_port")->text(), "5020");
    EXPECT_EQ(edit("ed_interval")->text(), "100");
    EXPECT_EQ(control<QTimer>("timer_polling")->interval(), 100);
    EXPECT_EQ(edit("ed_password")->text(), "");
    for (const char *polling : {"cb_output_polling", "cb_input_polling", "cb_counter_polling"})
        EXPECT_FALSE(control<QCheckBox>(polling)->isChecked()) << polling;
    EXPECT_EQ(QRect(window().pos(), window().size()), consolePlace);
    view = trafficView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(QRect(view->pos(), view->size()), QRect(120, 50, 600, 320));
    EXPECT_TRUE(view->findChild<QCheckBox *>("cb_hide_polling")->isChecked());
    EXPECT_EQ(console->settings().moduleAddress(), "192.168.7.21");
    EXPECT_EQ(console->settings().logFolder(), logFolder);
    dialog = openDialog();
    EXPECT_EQ(dialog->findChild<QLineEdit *>("ed_module_address")->text(), "192.168.7.21");
    EXPECT_EQ(dialog->findChild<QLineEdit *>("ed_log_folder")->text(), logFolder);
    EXPECT_TRUE(dialog->findChild<QCheckBox *>("cb_keep_settings")->isChecked());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

TEST_F(SettingsTest, AFieldIsStoredAsItChangesAndAPlaceOnceItSettles)
{
    start();
    type(edit("ed_port"), "6001");
    // Written through at once: a crash now loses nothing.
    EXPECT_TRUE(written().contains("port=6001")) << written().toStdString();
    // A text the field would refuse is not kept; the last good one stays.
    QTest::keyClicks(edit("ed_port"), "x");
    EXPECT_EQ(edit("ed_port")->text(), "6001x");
    EXPECT_TRUE(written().contains("port=6001\n")) << written().toStdString();

    EXPECT_FALSE(written().contains("geometry"));
    window().move(50, 60);
    window().move(51, 61);
    ASSERT_TRUE(waitUntil([this] { return written().contains("geometry="); },
                          int(WindowSettings::kSettleDelay.count()) + kTimeoutMs))
        << written().toStdString();
    // What was written then, before the window closed, brings it back there.
    const QByteArray settled = written();
    close();
    write(settled);
    start();
    EXPECT_EQ(window().pos(), QPoint(51, 61));
}

// A file of an earlier version keeps a window's place as a corner and a
// size: it serves until the window's geometry is kept, which replaces it.
TEST_F(SettingsTest, PlacesKeptByAnEarlierVersionServeUntilAGeometryIsKept)
{
    write("[window]\nposition=@Point(40 30)\nsize=@Size(500 560)\n"
          "[traffic]\nposition=@Point(120 50)\nsize=@Size(600 320)\n");
    start();
    EXPECT_EQ(QRect(window().pos(), window().size()), QRect(40, 30, 500, 560));
    QWidget *view = trafficView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(QRect(view->pos(), view->size()), QRect(120, 50, 600, 320));
    window().move(60, 70);
    close();

    EXPECT_TRUE(written().contains("geometry=")) << written().toStdString();
    EXPECT_FALSE(written().contains("@Point(40 30)")) << written().toStdString();
    // The view did not move: its place stays as it was kept.
    EXPECT_TRUE(written().contains("@Point(120 50)")) << written().toStdString();
    start();
    EXPECT_EQ(QRect(window().pos(), window().size()), QRect(60, 70, 500, 560));
    view = trafficView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(QRect(view->pos(), view->size()), QRect(120, 50, 600, 320));
}

TEST_F(SettingsTest, AMaximisedWindowKeepsThePlaceItHadBefore)
{
    start();
    window().move(30, 40);
    window().showMaximized();
    ASSERT_TRUE(waitUntil([this] { return window().isMaximized(); }, kTimeoutMs));
    close();
    start();
    EXPECT_EQ(window().pos(), QPoint(30, 40));
    EXPECT_EQ(window().size(), designedGeometry().size());
    EXPECT_FALSE(window().isMaximized());
}

TEST_F(SettingsTest, TheFirstStartLooksAsTheWindowAlwaysHasAndStoresNothingUnchanged)
{
    start();
    EXPECT_EQ(QRect(window().pos(), window().size()), designedGeometry());
    EXPECT_EQ(edit("ed_port")->text(), "80");
    EXPECT_EQ(edit("ed_interval")->text(), "250");
    EXPECT_EQ(control<QTimer>("timer_polling")->interval(), 250);
    // The defaults the options and the gateway name are the window's.
    EXPECT_EQ(edit("ed_port")->text(), QString(sessionSetting(QLatin1String("port"))->fallback));
    EXPECT_EQ(edit("ed_interval")->text(), QString(sessionSetting(QLatin1String("interval"))->fallback));
    EXPECT_EQ(window().statusBar()->currentMessage(), "No Connection");
    close();
    EXPECT_FALSE(QFile::exists(settingsFile()));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

struct DamagedCase
{
    const char *what;
    QByteArray contents;
    QString port;     // what the Port field shows
    QString interval; // and the Interval field
    bool designedPlace;
};

TEST_F(SettingsTest, DamagedOrOutOfRangeValuesGiveTheDefaultsWithoutABox)
{
    const QRect designed = designedGeometry();
    const std::vector<DamagedCase> cases = {
        {"binary garbage", QByteArray("\x00\xff\xfe[[[=\n\x01\x02=]\r\n", 14), "80", "250", true},
        {"text that is no integer", "[connection]\nport=abc\n[polling]\ninterval=1.5\n", "80", "250", true},
        {"an integer too big for the conversion", "[connection]\nport=4294967296\n", "80", "250", true},
        {"a list where a text belongs", "[connection]\nport=80, 81\n", "80", "250", true},
        {"one bad value leaves the good ones", "[connection]\nport=x\n[polling]\ninterval=0x20\n", "80", "0x20",
         true},
        {"a place off every screen", "[window]\nposition=@Point(5000 5000)\nsize=@Size(500 560)\n", "80", "250",
         true},
        {"a place half off the screen", "[window]\nposition=@Point(-200 10)\nsize=@Size(500 560)\n", "80", "250",
         true},
        {"a size too small for the window", "[window]\nposition=@Point(10 10)\nsize=@Size(3 3)\n", "80", "250", true},
        {"a size that would hide the connection controls", "[window]\nposition=@Point(10 10)\nsize=@Size(440 300)\n",
         "80", "250", true},
        {"a place that is no point", "[window]\nposition=hello\nsize=@Size(500 560)\n", "80", "250", true},
        {"an unknown switch value", "keepSettings=perhaps\n[connection]\nport=5020\n", "5020", "250", true},
        {"a good place, for contrast", "[window]\nposition=@Point(10 20)\nsize=@Size(500 560)\n", "80", "250",
         false},
        // Kept as Qt keeps a geometry, the same places.
        {"a geometry off every screen", geometryKept(QRect(5000, 5000, 500, 560)), "80", "250", true},
        {"a geometry half off the screen", geometryKept(QRect(-200, 10, 500, 560)), "80", "250", true},
        {"a geometry too small for the window", geometryKept(QRect(10, 10, 3, 3)), "80", "250", true},
        {"a geometry that would hide the connection controls", geometryKept(QRect(10, 10, 440, 300)), "80", "250",
         true},
        {"bytes that are no geometry", "[window]\ngeometry=@ByteArray(hello)\n", "80", "250", true},
        {"a text where the geometry belongs", "[window]\ngeometry=hello\n", "80", "250", true},
        {"a good geometry, for contrast", geometryKept(QRect(10, 20, 500, 560)), "80", "250", false},
    };
    for (const auto &[what, contents, port, interval, designedPlace] : cases) {
        SCOPED_TRACE(what);
        write(contents);
        start();
        EXPECT_EQ(edit("ed_port")->text(), port);
        EXPECT_EQ(edit("ed_interval")->text(), interval);
        EXPECT_EQ(QRect(window().pos(), window().size()), designedPlace ? designed : QRect(10, 20, 500, 560));
        EXPECT_EQ(console->settings().options(), ConsoleOptions{});
        close();
    }

    // A kept module address that cannot be used is no default: see
    // ModuleAddressTest.
    const std::vector<std::pair<const char *, QByteArray>> options = {
        {"a log folder that is not there", "[log]\nfolder=/no/such/folder\n"},
        {"a log folder that is relative", "[log]\nfolder=.\n"},
        {"a broker that is no address", "[mqtt]\nbroker=broker.example:99999\n"},
        {"a topic prefix that is no topic", "[mqtt]\nprefix=plant/#\n"},
        {"a topic prefix with a control character MQTT refuses", "[mqtt]\nprefix=plant\xc2\x85hall\n"},
        {"a topic prefix too long for MQTT", "[mqtt]\nprefix=" + QByteArray(70000, 'a') + "\n"},
        {"MQTT switches that are neither true nor false", "[mqtt]\ncommands=perhaps\ndiscovery=1\n"},
    };
    for (const auto &[what, contents] : options) {
        SCOPED_TRACE(what);
        write(contents);
        start();
        EXPECT_EQ(console->settings().options(), ConsoleOptions{});
        close();
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

// A kept module address fails closed: one the console cannot use, or a file
// that cannot be parsed and might have named one, serves no module (rather
// than any) until the operator has mended it.
class ModuleAddressTest : public SettingsTest
{
protected:
    devicelink::ModuleServer &server() const
    {
        return *window().findChild<devicelink::ModuleServer *>("ServerSocket1");
    }

    void pressListen() { QTest::mouseClick(control<QPushButton>("bt_listen"), Qt::LeftButton); }

    // The box that opens at start, or the one Listen shows.
    ::testing::AssertionResult waitForBoxes(qsizetype count)
    {
        if (!waitUntil([&] { return boxes.size() >= count; }, kTimeoutMs))
            return ::testing::AssertionFailure() << "boxes shown: " << boxes.join('\n').toStdString();
        return ::testing::AssertionSuccess();
    }

    // Listen is pressed and a module connects from 127.0.0.1: whether the
    // console serves it, as a module knows it: it is asked for its outputs.
    bool listensAndServesTheModule()
    {
        pressListen();
        if (!server().isActive())
            return false;
        FakeModule module;
        return module.connectTo(server().listeningPort()) && module.expect("GET /output?PW=&");
    }
};

struct UnusableAddress
{
    const char *what;
    QByteArray contents;
    // What the Settings dialog shows in the address field.
    QString shown;
};

const std::vector<UnusableAddress> &unusableAddresses()
{
    static const std::vector<UnusableAddress> cases = {
        {"a leading zero", "[connection]\nmoduleAddress=192.168.0.010\n", "192.168.0.010"},
        {"a number out of range", "[connection]\nmoduleAddress=300.1.2.3\n", "300.1.2.3"},
        {"IPv6 loopback", "[connection]\nmoduleAddress=::1\n", "::1"},
        {"IPv6 link-local", "[connection]\nmoduleAddress=fe80::1\n", "fe80::1"},
        {"a host name", "[connection]\nmoduleAddress=module.local\n", "module.local"},
        {"a blank before and a letter after", "[connection]\nmoduleAddress=\" 10.0.0.1x\"\n", " 10.0.0.1x"},
        {"a list", "[connection]\nmoduleAddress=127.0.0.1, 10.0.0.1\n", "127.0.0.1, 10.0.0.1"},
        // Qt cannot parse the file; what it names is not used at all.
        {"a file that cannot be parsed", "[connection\nmoduleAddress=127.0.0.1\nport=5020\n", ""},
    };
    return cases;
}

TEST_F(ModuleAddressTest, OneThatCannotBeUsedServesNoModuleAndSaysSoAtStartAndAtListen)
{
    for (const auto &[what, contents, shown] : unusableAddresses()) {
        SCOPED_TRACE(what);
        write(contents);
        boxes.clear();
        boxKinds.clear();
        start({"--port", freePort()});
        ASSERT_TRUE(waitForBoxes(1));
        const QString box = boxes[0];
        EXPECT_EQ(boxKinds[0], ErrorReporter::Box::Warning);
        EXPECT_TRUE(box.contains("\"" + settingsFile() + "\"")) << box.toStdString();
        EXPECT_TRUE(box.contains("No module is served")) << box.toStdString();
        if (!shown.isEmpty()) {
            EXPECT_TRUE(box.contains("\"" + shown + "\"")) << box.toStdString();
        }

        // Listen says the same again and does not listen.
        pressListen();
        ASSERT_TRUE(waitForBoxes(2));
        EXPECT_EQ(boxes[1], box);
        EXPECT_EQ(boxKinds[1], ErrorReporter::Box::Warning);
        EXPECT_FALSE(server().isActive());
        EXPECT_EQ(server().listeningPort(), 0);
        EXPECT_EQ(window().statusBar()->currentMessage(), "No Connection");
        EXPECT_TRUE(control<QPushButton>("bt_listen")->isEnabled());
        // What the operator changes meanwhile leaves the kept address, or
        // the damaged file, as it is: the next run is told again.
        type(edit("ed_port"), "5090");
        close();
        if (shown.isEmpty()) {
            EXPECT_EQ(written(), contents);
        } else {
            EXPECT_TRUE(written().contains("port=5090")) << written().toStdString();
        }

        // Pressed from the command line: one box, and no listening. Written
        // again first: a new run parses the file anew, where this process
        // would keep Qt's parse of a file unchanged since (and Qt tells of a
        // parse that failed only as it parses).
        write(written());
        boxes.clear();
        start({"--port", freePort(), "--listen"});
        ASSERT_TRUE(waitForBoxes(1));
        EXPECT_EQ(boxes[0], box);
        EXPECT_FALSE(server().isActive());
        close();
        EXPECT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
    }
}

TEST_F(ModuleAddressTest, OneThatCannotBeUsedIsMendedInTheDialogForGood)
{
    for (const auto &[what, contents, shown] : unusableAddresses()) {
        SCOPED_TRACE(what);
        write(contents);
        boxes.clear();
        start({"--port", freePort()});
        ASSERT_TRUE(waitForBoxes(1));

        // The dialog shows the address as it was kept; OK waits for one
        // that can be used.
        SettingsDialog *dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        auto *address = dialog->findChild<QLineEdit *>("ed_module_address");
        auto *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        EXPECT_EQ(address->text(), shown);
        EXPECT_EQ(ok->isEnabled(), shown.isEmpty());
        EXPECT_FALSE(dialog->findChild<QLabel *>("lb_problem")->text().isEmpty() && !shown.isEmpty());
        type(address, "127.0.0.1");
        confirm(dialog);

        EXPECT_TRUE(listensAndServesTheModule());
        EXPECT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
        close();

        // Kept: the next run starts without a box. The run's own port is not.
        EXPECT_TRUE(written().contains("moduleAddress=127.0.0.1")) << written().toStdString();
        EXPECT_FALSE(written().contains("port=")) << written().toStdString();
        boxes.clear();
        start({"--port", freePort()});
        EXPECT_EQ(console->settings().moduleAddress(), "127.0.0.1");
        EXPECT_TRUE(listensAndServesTheModule());
        close();
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    }
}

TEST_F(ModuleAddressTest, AnAddressOrNoSettingsOnTheCommandLineServesForTheRunOnly)
{
    const std::vector<std::pair<const char *, QStringList>> runs = {
        {"--module-address", {"--port", freePort(), "--module-address", "127.0.0.1"}},
        {"--module-address empty, any address", {"--port", freePort(), "--module-address", ""}},
        {"--no-settings", {"--port", freePort(), "--no-settings"}},
    };
    for (const auto &[what, contents, shown] : unusableAddresses()) {
        for (const auto &[run, options] : runs) {
            SCOPED_TRACE(std::string(what) + ", " + run);
            write(contents);
            boxes.clear();
            start(options);
            EXPECT_TRUE(listensAndServesTheModule());
            close();
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
            EXPECT_EQ(written(), contents);
        }
    }
}

TEST_F(ModuleAddressTest, OneThatCanBeUsedIsServedWithoutABox)
{
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {"[connection]\nmoduleAddress=127.0.0.1\n", true},
        {"[connection]\nmoduleAddress=\n", true}, // any address
        {"[connection]\nport=5020\n", true},      // none kept: any address
        {"[connection]\nmoduleAddress=10.0.0.1\n", false},
    };
    for (const auto &[contents, served] : cases) {
        SCOPED_TRACE(contents.toStdString());
        write(contents);
        boxes.clear();
        start({"--port", freePort()});
        pressListen();
        ASSERT_TRUE(server().isActive());
        FakeModule module;
        ASSERT_TRUE(module.connectTo(server().listeningPort()));
        if (served) {
            EXPECT_TRUE(module.expect("GET /output?PW=&"));
        } else {
            // Another address: closed at once, before anything is sent.
            EXPECT_TRUE(module.waitUntilClosed());
            EXPECT_TRUE(module.received().isEmpty()) << module.received().toStdString();
        }
        close();
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    }
}

TEST_F(SettingsTest, WhatTheOperatorChangesAfterADamagedFileIsKept)
{
    write(QByteArray("\x00\xff\xfe[[[=\n\x01\x02=]\r\n", 14));
    start();
    type(edit("ed_port"), "5030");
    close();
    start();
    EXPECT_EQ(edit("ed_port")->text(), "5030") << written().toStdString();
}

TEST_F(SettingsTest, AFileThatCannotBeReadGivesTheDefaults)
{
    // A folder where the file should be: nothing can read or write it.
    ASSERT_TRUE(QDir().mkpath(settingsFile()));
    start();
    EXPECT_EQ(edit("ed_port")->text(), "80");
    type(edit("ed_port"), "6002");
    window().move(30, 40);
    close();
    EXPECT_TRUE(QFileInfo(settingsFile()).isDir());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

TEST_F(SettingsTest, OptionsHoldForTheirRunOnlyWhatTheOperatorThenChangesIsStored)
{
    const QByteArray kept = "[connection]\nport=5020\n[polling]\ninterval=100\n";
    write(kept);
    start({"--port", "6000", "--interval", "40", "--module-address", "10.0.0.1", "--log", folder()});
    EXPECT_EQ(edit("ed_port")->text(), "6000");
    EXPECT_EQ(edit("ed_interval")->text(), "40");
    EXPECT_EQ(control<QTimer>("timer_polling")->interval(), 40);
    EXPECT_EQ(console->settings().moduleAddress(), "10.0.0.1");
    EXPECT_EQ(console->settings().logFolder(), QDir::cleanPath(folder()));

    // The dialog shows them; confirming it unchanged stores none of them.
    confirm(openDialog());
    close();
    EXPECT_EQ(written(), kept) << written().toStdString();

    start({"--port", "6000"});
    type(edit("ed_port"), "7000");
    close();
    EXPECT_TRUE(written().contains("port=7000")) << written().toStdString();
}

TEST_F(SettingsTest, PollTicksTheBoxesNamedForThisRunOnly)
{
    start({"--poll", "counters,outputs"});
    EXPECT_TRUE(control<QCheckBox>("cb_output_polling")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("cb_input_polling")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("cb_counter_polling")->isChecked());
    type(edit("ed_port"), "5040");
    close();

    start();
    EXPECT_EQ(edit("ed_port")->text(), "5040");
    for (const char *polling : {"cb_output_polling", "cb_input_polling", "cb_counter_polling"})
        EXPECT_FALSE(control<QCheckBox>(polling)->isChecked()) << polling;
}

TEST_F(SettingsTest, NoSettingsReadsNothingAndStoresNothing)
{
    const QByteArray kept = "[connection]\nport=5020\n[window]\nposition=@Point(10 20)\nsize=@Size(500 560)\n";
    write(kept);
    start({"--no-settings"});
    EXPECT_EQ(edit("ed_port")->text(), "80");
    EXPECT_EQ(QRect(window().pos(), window().size()), designedGeometry());

    type(edit("ed_port"), "6003");
    edit("ed_interval")->setText("50");
    window().move(70, 80);
    QWidget *view = trafficView();
    view->findChild<QCheckBox *>("cb_hide_polling")->click();
    SettingsDialog *dialog = openDialog();
    auto *keep = dialog->findChild<QCheckBox *>("cb_keep_settings");
    EXPECT_FALSE(keep->isChecked());
    EXPECT_FALSE(keep->isEnabled());
    type(dialog->findChild<QLineEdit *>("ed_module_address"), "10.1.1.1");
    confirm(dialog);
    // The run still uses what the operator chose.
    EXPECT_EQ(console->settings().moduleAddress(), "10.1.1.1");
    close();

    EXPECT_EQ(written(), kept);
    EXPECT_EQ(QDir(folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"console.conf"});
}

TEST_F(SettingsTest, KeepSettingsOffForgetsWhatWasKeptAndOnStoresWhatIsShown)
{
    start();
    type(edit("ed_port"), "5021");
    SettingsDialog *dialog = openDialog();
    type(dialog->findChild<QLineEdit *>("ed_module_address"), "10.2.2.2");
    dialog->findChild<QCheckBox *>("cb_keep_settings")->click();
    confirm(dialog);
    EXPECT_EQ(written(), "[General]\nkeepSettings=false\n");
    type(edit("ed_port"), "5022");
    window().move(60, 70);
    close();
    EXPECT_EQ(written(), "[General]\nkeepSettings=false\n");

    start();
    EXPECT_EQ(edit("ed_port")->text(), "80");
    EXPECT_EQ(console->settings().moduleAddress(), "");
    type(edit("ed_port"), "5023");
    dialog = openDialog();
    EXPECT_FALSE(dialog->findChild<QCheckBox *>("cb_keep_settings")->isChecked());
    type(dialog->findChild<QLineEdit *>("ed_mqtt_broker"), "broker.example");
    dialog->findChild<QCheckBox *>("cb_keep_settings")->click();
    confirm(dialog);
    close();

    start();
    EXPECT_EQ(edit("ed_port")->text(), "5023");
    EXPECT_EQ(console->settings().mqtt().broker, "broker.example");
}

TEST_F(SettingsTest, TheDialogAnnouncesEachChangedValueOnce)
{
    start();
    QStringList addresses;
    QStringList folders;
    QObject::connect(&console->settings(), &ConsoleSettings::moduleAddressChanged,
                     [&](const QString &address) { addresses << address; });
    QObject::connect(&console->settings(), &ConsoleSettings::logFolderChanged,
                     [&](const QString &folder) { folders << folder; });

    SettingsDialog *dialog = openDialog();
    type(dialog->findChild<QLineEdit *>("ed_module_address"), "172.16.0.9");
    confirm(dialog);
    confirm(openDialog());
    dialog = openDialog();
    dialog->findChild<QLineEdit *>("ed_module_address")->clear();
    type(dialog->findChild<QLineEdit *>("ed_log_folder"), folder());
    confirm(dialog);
    // Cancel changes nothing.
    dialog = openDialog();
    type(dialog->findChild<QLineEdit *>("ed_module_address"), "172.16.0.10");
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);

    EXPECT_EQ(addresses, (QStringList{"172.16.0.9", ""}));
    EXPECT_EQ(folders, QStringList{QDir::cleanPath(folder())});
    EXPECT_EQ(console->settings().moduleAddress(), "");
}

} // namespace
