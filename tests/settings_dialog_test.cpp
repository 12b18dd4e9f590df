// The Settings dialog and its button in the status bar.
#include "QtPrinters.h"
#include "SettingsConsole.h"
#include "SessionSettings.h"
#include "SettingsDialog.h"

#include <QCheckBox>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <map>
#include <vector>

#include <sys/stat.h>

namespace {

// One row of the typed-address table below. Where complete is false, address is not compared, so
// its empty string there is only filler.
struct TypedAddress
{
    const char *typed;
    const char *address; // what OK hands on, when it may be pressed
    bool complete;       // OK may be pressed
};

TEST(SettingsDialogTest, TheModuleAddressShowsEveryKeyTypedAndSaysWhenItIsNoAddress)
{
    const std::vector<TypedAddress> cases = {
        {"192.168.0.10", "192.168.0.10", true},
        {"", "", true}, // any address
        {"0.0.0.0", "0.0.0.0", true},
        {"255.255.255.255", "255.255.255.255", true},
        {" 10.0.0.1 ", "10.0.0.1", true},
        // Never shortened into another address behind the operator's back.
        {"10.0.0.300", "", false},
        {"10.0.0.256", "", false},
        {"1.2.3.4.5", "", false},
        {"01.2.3.4", "", false},
        {"256", "", false},
        {"1.2.3", "", false},
        {"1.2.3.", "", false},
        {"1..2", "", false},
        {"a.b.c.d", "", false},
        {"192.168.1.1x", "", false},
        {"1,2,3,4", "", false},
        {"::1", "", false},
    };
    for (const auto &[typed, address, complete] : cases) {
        SCOPED_TRACE(typed);
        SettingsDialog dialog({}, true);
        // The tests reach the dialog's controls by object name, and findChild gives null for a
        // name that is not there, so renaming a control in the dialog means renaming it here too.
        auto *field = dialog.findChild<QLineEdit *>("ed_module_address");
        // For the empty row this sends no key at all, so that row checks the state the dialog
        // opens in.
        QTest::keyClicks(field, typed);
        EXPECT_EQ(field->text(), typed);
        EXPECT_EQ(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled(), complete);
        const QString problem = dialog.findChild<QLabel *>("lb_problem")->text();
        // The problem line and OK must agree: a message shows exactly when OK is greyed, so the
        // operator is not left with a dead button and no reason.
        EXPECT_EQ(problem.isEmpty(), complete) << problem.toStdString();
        if (complete) {
            EXPECT_EQ(dialog.options().moduleAddress, address);
        }
    }
}

// With false as the second argument the dialog carries a note naming --no-settings. The test makes
// sure that a line break does not split that option.
TEST(SettingsDialogTest, TheNoSettingsNoteKeepsTheOptionOnOneLine)
{
    SettingsDialog dialog({}, false);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto *note = dialog.findChild<QLabel *>("lb_kept");
    // At the dialog's width and at narrower ones, where the note wraps.
    for (const int width : {dialog.width(), dialog.width() * 2 / 3, dialog.width() / 2}) {
        SCOPED_TRACE(width);
        // A QLabel does not tell where it breaks its lines, so the same text is laid out again in
        // a document with the label's font and the width under test, and the breaks are read from
        // there.
        QTextDocument document;
        document.setDefaultFont(note->font());
        document.setPlainText(note->text());
        document.setTextWidth(width);
        document.size(); // lays the text out
        QStringList lines;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QTextLayout *layout = block.layout();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                // A line's start counts from the beginning of its block, so it indexes
                // block.text() directly. U+2060 is the word joiner, an invisible character that
                // forbids a break; it is taken out because one inside the option would keep the
                // plain search text below from matching.
                lines << block.text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
            }
        }
        // One line holding the whole option is enough. Were it broken after "--no-", one line
        // would end there and the next begin with "settings", and neither would match.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const QString &line) { return line.contains("--no-settings"); }))
            << lines.join('|').toStdString();
    }
}

// The dialog opens with a kept address as it was stored, and OK waits
// until it is mended.
TEST(SettingsDialogTest, AnAddressGivenThatCannotBeUsedKeepsOkOffAndSaysWhy)
{
    // Compared word for word, so a change to the dialog's message has to be made here as well.
    const QString cannot = "Module address: not an IPv4 address such as 192.168.0.10 (four numbers from 0 to "
                           "255, no leading zeros), nor empty for any address.";
    const std::vector<std::pair<QString, QString>> cases = {
        {"192.168.0.010", cannot}, {"::1", cannot},   {"fe80::1", cannot}, {"module.local", cannot},
        {" 10.0.0.1x", cannot},    {"1.2.3", cannot}, {"10.0.0.1", ""},    {"", ""},
    };
    for (const auto &[given, problem] : cases) {
        SCOPED_TRACE(given.toStdString());
        // The address comes in through the constructor and no key is pressed, so the check has to
        // have run by the time the dialog is built, not just when the text is edited.
        SettingsDialog dialog(ConsoleOptions{given, {}, true, {}, {}}, true);
        EXPECT_EQ(dialog.findChild<QLineEdit *>("ed_module_address")->text(), given);
        EXPECT_EQ(dialog.findChild<QLabel *>("lb_problem")->text(), problem);
        EXPECT_EQ(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled(),
                  problem.isEmpty());
    }
}

TEST(SettingsDialogTest, AnEmptyAddressSaysAnyAddressAndAnEmptyFolderNoLog)
{
    SettingsDialog dialog({}, true);
    EXPECT_EQ(dialog.findChild<QLineEdit *>("ed_module_address")->placeholderText(), "any address");
    EXPECT_EQ(dialog.findChild<QLineEdit *>("ed_log_folder")->placeholderText(), "no log");
    // A dialog opened on default options and left alone hands back equal options: showing
    // placeholders must not turn them into values.
    EXPECT_EQ(dialog.options(), ConsoleOptions{});
}

TEST(SettingsDialogTest, TheLogFolderMustBeAnExistingFolder)
{
    // The file and the missing path both lie inside this temporary folder, which is removed with
    // its contents when the object goes out of scope.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath("a-file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const std::vector<std::pair<QString, QString>> cases = {
        {folder.path(), ""},
        {folder.path() + "/", ""},
        {"", ""},
        {folder.filePath("missing"), "Log folder: no such folder."},
        {file.fileName(), "Log folder: not a folder."},
    };
    for (const auto &[path, problem] : cases) {
        SCOPED_TRACE(path.toStdString());
        SettingsDialog dialog({}, true);
        // setText emits textChanged but not textEdited, so a check tied to textEdited alone would
        // miss this, as it would miss a path filled in by code.
        dialog.findChild<QLineEdit *>("ed_log_folder")->setText(path);
        EXPECT_EQ(dialog.findChild<QLabel *>("lb_problem")->text(), problem);
        EXPECT_EQ(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled(),
                  problem.isEmpty());
        if (problem.isEmpty()) {
            // The folder is handed on in its clean form: typed with a trailing slash it comes back
            // without one, so both spellings give the same option. An empty path stays empty and
            // does not go through the comparison with the folder.
            EXPECT_EQ(dialog.options().logFolder, path.isEmpty() ? QString() : QDir::cleanPath(folder.path()));
        }
    }
}

// What an MQTT field holds once typed: refused with the line under the
// fields saying why and OK greyed, or taken into the options.
struct MqttFieldCase
{
    // Object name of the line edit the row types into.
    const char *field;
    QString typed;
    QString problem; // empty: taken
    QString MqttOptions::*value;
    QString taken; // what the options then hold
};

// Runs each row as the address test does: new dialog, typed keys, then the field, the problem
// line, OK and, for accepted rows, the option the field feeds. The CA rows need real files,
// because the answer depends on the file's kind and mode.
TEST(SettingsDialogTest, TheMqttFieldsTakeWhatTheBridgeCanUseAndSayWhyNot)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString ca = folder.filePath("ca.crt");
    QFile file(ca);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // This is no real certificate, yet the row using the file expects it to be taken: the dialog
    // judges the file by its existence, kind and mode, and not by what is in it.
    file.write("certificate");
    file.close();
    // Set outright so that the result does not hang on the umask of whoever runs the tests. With a
    // umask of 002 a new file would get mode 0664, writable by its group, and the row that should
    // be accepted would be refused.
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    // Anyone may read a CA file, but another user who could change it could
    // stand in for the broker.
    const QString writable = folder.filePath("writable-ca.crt");
    ASSERT_TRUE(QFile::copy(ca, writable));
    // chmod sets the mode as given, without applying the umask, and the expected message quotes
    // exactly this 0666.
    ASSERT_EQ(::chmod(QFile::encodeName(writable).constData(), 0666), 0);

    const QString noBroker = "Broker: not a broker address such as broker.example or 10.0.0.5:1883 (a host, then a "
                             "port from 1 to 65535 if any).";
    const QString noPrefix = "Topic prefix: not a topic prefix: one or more levels joined by '/', without '+', "
                             "'#' or a leading '$', not ending in '/'.";
    // The refused ports lie just outside the range: 0 is one below the lowest and 65536 one above
    // the highest, and a colon with nothing after it is refused too. Accepted rows name the option
    // they fill, while refused ones carry a null member pointer.
    const std::vector<MqttFieldCase> cases = {
        {"ed_mqtt_broker", "", "", &MqttOptions::broker, ""}, // MQTT off
        {"ed_mqtt_broker", "broker.example", "", &MqttOptions::broker, "broker.example"},
        {"ed_mqtt_broker", " 10.0.0.5:1883 ", "", &MqttOptions::broker, "10.0.0.5:1883"},
        {"ed_mqtt_broker", "[::1]:8883", "", &MqttOptions::broker, "[::1]:8883"},
        {"ed_mqtt_broker", "broker.example:0", noBroker, nullptr, {}},
        {"ed_mqtt_broker", "broker.example:65536", noBroker, nullptr, {}},
        {"ed_mqtt_broker", "broker.example:", noBroker, nullptr, {}},
        {"ed_mqtt_prefix", "", "", &MqttOptions::prefix, ""}, // mirad/<host>/<port>
        {"ed_mqtt_prefix", "plant/hall-2", "", &MqttOptions::prefix, "plant/hall-2"},
        {"ed_mqtt_prefix", "plant/+/io", noPrefix, nullptr, {}},
        {"ed_mqtt_prefix", "plant/#", noPrefix, nullptr, {}},
        {"ed_mqtt_prefix", "$SYS/io", noPrefix, nullptr, {}},
        {"ed_mqtt_prefix", "plant/", noPrefix, nullptr, {}},
        {"ed_mqtt_user", "", "", &MqttOptions::user, ""}, // anonymously
        {"ed_mqtt_user", "plant-bridge", "", &MqttOptions::user, "plant-bridge"},
        {"ed_mqtt_tls_ca", "", "", &MqttOptions::tlsCa, ""}, // no TLS
        {"ed_mqtt_tls_ca", ca, "", &MqttOptions::tlsCa, ca},
        {"ed_mqtt_tls_ca", folder.filePath("missing.crt"), "TLS CA file: no such file.", nullptr, {}},
        {"ed_mqtt_tls_ca", folder.path(), "TLS CA file: not a regular file.", nullptr, {}},
        {"ed_mqtt_client_id", "", "", &MqttOptions::clientId, ""}, // made up
        {"ed_mqtt_client_id", "plant-console", "", &MqttOptions::clientId, "plant-console"},
        {"ed_mqtt_tls_ca", writable,
         "TLS CA file: its group or other users may write it (mode 0666); allow only its owner (chmod go-w).", nullptr,
         {}},
    };
    for (const MqttFieldCase &row : cases) {
        SCOPED_TRACE(std::string(row.field) + " '" + row.typed.toStdString() + "'");
        SettingsDialog dialog({}, true);
        auto *field = dialog.findChild<QLineEdit *>(row.field);
        // Ends the test on a mistyped field name, before the key clicks would be sent to a null
        // widget.
        ASSERT_NE(field, nullptr);
        QTest::keyClicks(field, row.typed);
        EXPECT_EQ(field->text(), row.typed);
        EXPECT_EQ(dialog.findChild<QLabel *>("lb_problem")->text(), row.problem);
        EXPECT_EQ(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled(),
                  row.problem.isEmpty());
        // A null member pointer marks a refused row, whose options are not looked at. Otherwise
        // the pointer picks the member of MqttOptions to compare, so one loop serves fields that
        // feed different options.
        if (row.value) {
            EXPECT_EQ(dialog.options().mqtt.*row.value, row.taken);
        }
    }
}

// The group's fields as the settings table describes them; the password
// shows as dots and stays out of the options; the switches reach them.
TEST(SettingsDialogTest, TheMqttGroupComesFromTheSettingsTableAndHidesThePassword)
{
    // The values differ from the empty defaults, so the comparison with the dialog's options
    // further down proves that they went through the fields and came back. Commands starts ticked
    // so that unticking it later is a visible change.
    ConsoleOptions given;
    given.mqtt.broker = "broker.example";
    given.mqtt.prefix = "plant/io";
    given.mqtt.user = "plant-bridge";
    given.mqtt.commands = true;
    SettingsDialog dialog(given, true);
    auto *group = dialog.findChild<QGroupBox *>("gb_mqtt");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "MQTT");
    // Pairs the name of a field in the dialog with the name of its entry in the settings table,
    // from which the placeholder and tooltip must come.
    const std::pair<const char *, const char *> fields[] = {
        {"ed_mqtt_broker", "mqtt-broker"},
        {"ed_mqtt_prefix", "mqtt-prefix"},
        {"ed_mqtt_user", "mqtt-user"},
        {"ed_mqtt_tls_ca", "mqtt-tls-ca"},
    };
    for (const auto &[name, option] : fields) {
        SCOPED_TRACE(name);
        const SessionSetting *setting = sessionSetting(QLatin1String(option));
        ASSERT_NE(setting, nullptr);
        auto *field = group->findChild<QLineEdit *>(name);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->placeholderText(), QString(setting->placeholder));
        // Without this, a table entry with no placeholder and a field with none would count as a
        // match.
        EXPECT_FALSE(field->placeholderText().isEmpty());
        EXPECT_EQ(field->toolTip(), setting->describe());
    }
    EXPECT_EQ(group->findChild<QLineEdit *>("ed_mqtt_prefix")->placeholderText(), "mirad/<host>/<port>");
    EXPECT_EQ(group->findChild<QCheckBox *>("cb_mqtt_commands")->text(),
              QString(sessionSetting(QLatin1String("mqtt-commands"))->label));
    EXPECT_EQ(group->findChild<QCheckBox *>("cb_mqtt_discovery")->text(),
              QString(sessionSetting(QLatin1String("mqtt-discovery"))->label));

    auto *password = group->findChild<QLineEdit *>("ed_mqtt_password");
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Checked before the password is typed as well as after, so a difference in the second
    // comparison can be put down to the password.
    EXPECT_EQ(dialog.options(), given);
    QTest::keyClicks(password, "Broker-Secret-42");
    EXPECT_EQ(dialog.brokerPassword(), "Broker-Secret-42");
    // The password leaves the dialog through brokerPassword() and leaves the options as they were,
    // so code that handles the options does not get it along with them.
    EXPECT_EQ(dialog.options(), given);

    group->findChild<QCheckBox *>("cb_mqtt_commands")->setChecked(false);
    group->findChild<QCheckBox *>("cb_mqtt_discovery")->setChecked(true);
    EXPECT_FALSE(dialog.options().mqtt.commands);
    EXPECT_TRUE(dialog.options().mqtt.discovery);
}

// Tab goes down the dialog as it reads, through the MQTT group to the
// switch below it.
TEST(SettingsDialogTest, TabGoesThroughTheMqttGroupInReadingOrder)
{
    SettingsDialog dialog({}, true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QStringList visited;
    QWidget *start = dialog.findChild<QLineEdit *>("ed_module_address");
    // The focus chain is a ring, so the walk ends when it is back at the module address, which is
    // itself not recorded. The limit of 40 names bounds the list.
    for (QWidget *widget = start->nextInFocusChain(); widget != start && visited.size() < 40;
         widget = widget->nextInFocusChain()) {
        // The focus policy is a set of bits, so this also accepts policies such as StrongFocus
        // that include Tab. Widgets without a name are passed over, since the expected list could
        // not name them.
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->objectName().isEmpty())
            visited << widget->objectName();
    }
    const QStringList expected = {"ed_log_folder",     "bt_browse_log_folder",  "ed_history_file",
                                  "bt_browse_history_file",                  "ed_mqtt_broker",
                                  "ed_mqtt_prefix",    "ed_mqtt_user",          "ed_mqtt_password",
                                  "ed_mqtt_tls_ca",    "bt_browse_mqtt_tls_ca", "ed_mqtt_client_id",
                                  "cb_mqtt_commands",  "cb_mqtt_discovery",     "cb_keep_settings"};
    // Compares just the first entries, up to cb_keep_settings. What follows, such as the dialog's
    // buttons, may change without failing this test.
    EXPECT_EQ(visited.mid(0, expected.size()), expected) << visited.join(' ').toStdString();
}

// Each mnemonic (Alt and a letter) reaches one control: the MQTT group's
// captions share none with each other, the fields above or the buttons.
TEST(SettingsDialogTest, EveryMnemonicIsTheOnlyOneWithItsLetter)
{
    SettingsDialog dialog({}, true);
    // Keyed by the lower-case letter, because Alt with a letter does not tell capitals apart:
    // "&Broker" and "a&bout" would both land under b and be reported together.
    std::map<QChar, QStringList> owners;
    QStringList captions;
    for (QLabel *label : dialog.findChildren<QLabel *>())
        captions << label->text();
    for (QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
        captions << button->text();
    for (const QString &caption : captions) {
        const qsizetype at = caption.indexOf(QLatin1Char('&'));
        // An ampersand at the very end has no letter after it and is skipped, which also keeps the
        // access at at + 1 in range.
        if (at >= 0 && at + 1 < caption.size())
            owners[caption.at(at + 1).toLower()] << caption;
    }
    // Guards against an empty pass: if no mnemonics were found, the loop below would have nothing
    // to object to.
    EXPECT_TRUE(owners.count(QLatin1Char('b')) && owners.count(QLatin1Char('w'))) << "MQTT captions have mnemonics";
    for (const auto &[letter, holders] : owners)
        EXPECT_EQ(holders.size(), 1) << holders.join(" | ").toStdString();
}

// Every caption of the dialog shows whole at the size it opens with.
TEST(SettingsDialogTest, EveryCaptionShowsWhole)
{
    SettingsDialog dialog({}, true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_NE(dialog.findChild<QGroupBox *>("gb_mqtt"), nullptr);
    std::vector<QWidget *> captions;
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        // A label that wraps may rightly be narrower than its size hint, as it grows in height
        // instead, so the width check would not be fair to it.
        if (!label->wordWrap())
            captions.push_back(label);
    }
    for (QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
        captions.push_back(button);
    for (QWidget *caption : captions) {
        // A hidden control has not necessarily been given a place by the layout, so its geometry
        // says nothing.
        if (!caption->isVisible())
            continue;
        // The list holds plain widgets, which have no text() of their own; the property reads the
        // text of labels and buttons alike.
        SCOPED_TRACE(caption->objectName().toStdString() + " "
                     + caption->property("text").toString().toStdString());
        // Below the width of its hint a caption would be cut. The second check catches one that is
        // wide enough but reaches past the dialog's edge; its corner is mapped to the dialog
        // first, because a caption inside the group box has coordinates relative to that box.
        EXPECT_GE(caption->width(), caption->sizeHint().width());
        EXPECT_TRUE(dialog.rect().contains(QRect(caption->mapTo(&dialog, QPoint(0, 0)), caption->size())));
    }
}

// Adds to the console fixture a way to list the tab order of any window, so that the running
// console can be compared with a bare one.
class SettingsButtonTest : public SettingsConsole
{
protected:
    // The controls Tab visits, in order.
    static QStringList tabOrder(QWidget &window)
    {
        // Unlike the walk in the dialog's tab test, this one records widgets without a name too,
        // as empty strings, so an extra unnamed tab stop would still make two windows differ.
        QStringList names;
        for (QWidget *widget = window.nextInFocusChain(); widget != &window; widget = widget->nextInFocusChain()) {
            if (widget->focusPolicy() & Qt::TabFocus)
                names << widget->objectName();
        }
        return names;
    }
};

TEST_F(SettingsButtonTest, SitsRightOfTrafficAsTrafficDoesAndLeavesTheWindowAsItWas)
{
    // The window without the settings, for comparison.
    Tmirad_ascii_server plain;
    plain.show();
    // Sizes and status bar geometry are compared later, so the window must really be on screen
    // first. The handle is tested before use because it is null until the native window exists.
    ASSERT_TRUE(waitUntil([&] { return plain.windowHandle() && plain.windowHandle()->isExposed(); }, kTimeoutMs));

    start();
    auto *traffic = control<QToolButton>("bt_traffic");
    auto *settings = control<QToolButton>("bt_settings");
    ASSERT_TRUE(traffic && settings);
    EXPECT_EQ(settings->text(), "Settings");
    EXPECT_EQ(settings->accessibleName(), "Settings");
    EXPECT_FALSE(settings->icon().isNull());
    // A gear to show at the button's size, from the icon theme or the console's own.
    EXPECT_FALSE(settings->icon().pixmap(settings->iconSize()).isNull());
    EXPECT_EQ(settings->parentWidget(), window().statusBar());
    // With no focus policy the button takes no focus when clicked, so the field the operator was
    // typing in keeps it, and Tab passes it by.
    EXPECT_EQ(settings->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(settings->autoRaise());
    EXPECT_EQ(settings->maximumHeight(), traffic->maximumHeight());
    EXPECT_TRUE(settings->toolTip().startsWith("Settings")) << settings->toolTip().toStdString();
    EXPECT_TRUE(settings->toolTip().contains("Ctrl+,")) << settings->toolTip().toStdString();
    // The layout places the buttons when events are handled, so their positions are waited for and
    // not read straight after the start.
    ASSERT_TRUE(waitUntil([&] { return settings->isVisible() && settings->x() > traffic->x(); }, kTimeoutMs));
    // QRect::right() is left + width - 1: a button at x = 100 that is 20 wide has its right edge
    // at 119, and a neighbour touching it starts at 120.
    EXPECT_GE(settings->x(), traffic->geometry().right());

    EXPECT_EQ(window().size(), plain.size());
    EXPECT_EQ(window().statusBar()->geometry(), plain.statusBar()->geometry());
    EXPECT_EQ(window().statusBar()->currentMessage(), plain.statusBar()->currentMessage());
    // The tab order is the window's own: the button is not in it.
    EXPECT_EQ(tabOrder(window()), tabOrder(plain));
    EXPECT_FALSE(tabOrder(window()).contains("bt_settings"));

    // The status text keeps its room beside the link's texts, each wider than
    // the one before (the field keeps its widest width): the longest address
    // while the module answers or has been silent for minutes; an address of
    // twelve characters beside the widest warning, where the longest would
    // lose its last few pixels.
    auto *health = control<QLabel>("lb_link_health");
    const std::pair<const char *, const char *> cases[] = {
        {"last reply 119 min ago", "Connected to 255.255.255.255"},
        {"silent for 119 s: password? hung?", "Connected to 255.255.255.255"},
        {"silent for 9 min: password? hung?", "Connected to 255.255.255.255"},
        {"silent for 119 min: password? hung?", "Connected to 192.168.0.10"},
    };
    for (const auto &[text, status] : cases) {
        health->setText(text);
        // A new text changes the label's size hint at once but its width only after the layout has
        // run; reading x() earlier would measure the previous text's place.
        ASSERT_TRUE(waitUntil([&] { return health->width() >= health->sizeHint().width(); }, kTimeoutMs));
        // The status message is drawn from the left of the bar, so the health label must start
        // beyond the message's width plus four pixels. For a message 180 pixels wide that means x
        // of at least 184.
        EXPECT_GE(health->x(), window().statusBar()->fontMetrics().horizontalAdvance(status) + 4)
            << text << ": health " << health->geometry().x() << "+" << health->width() << " traffic "
            << traffic->x() << "+" << traffic->width() << " settings " << settings->x() << "+" << settings->width();
    }
    // Checked again after the long texts: they must find room within the bar and not push the
    // window wider.
    EXPECT_EQ(window().size(), plain.size());
}

// The icon themes the Settings button may find its gear in: a theme of the
// test's own, on a search path of its own, with or without a gear, in place
// of the desktop's (restored afterwards).
class SettingsGearTest : public SettingsConsole
{
protected:
    void SetUp() override
    {
        SettingsConsole::SetUp();
        // The icon theme settings are static in QIcon and shared by the whole process, so they are
        // saved here and put back in TearDown; otherwise later tests would draw their icons from
        // this test's theme.
        m_searchPaths = QIcon::themeSearchPaths();
        m_themeName = QIcon::themeName();
        m_fallbackThemeName = QIcon::fallbackThemeName();
    }

    void TearDown() override
    {
        SettingsConsole::TearDown();
        QIcon::setThemeSearchPaths(m_searchPaths);
        QIcon::setFallbackThemeName(m_fallbackThemeName);
        QIcon::setThemeName(m_themeName);
    }

    // Makes the theme the only one there is; with a gear of 16 pixels of this
    // colour, unless it is invalid.
    void useTheme(const QString &name, QColor gear)
    {
        const QString theme = folder() + QStringLiteral("/icons/") + name;
        // A failed ASSERT returns from this helper, not from the calling test, and that is also
        // why the helper has to return void.
        ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/16x16/actions")));
        QFile index(theme + QStringLiteral("/index.theme"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        // The index is what makes the folder an icon theme: it names the one subfolder with icons
        // and declares it to hold 16-pixel icons of fixed size, the size at which image() asks for
        // them.
        index.write("[Icon Theme]\nName=" + name.toUtf8()
                    + "\nDirectories=16x16/actions\n\n[16x16/actions]\nSize=16\nType=Fixed\n");
        index.close();
        // QColor() is invalid, so for it the theme is complete but its icon folder stays empty,
        // and a lookup of the gear there finds nothing.
        if (gear.isValid()) {
            QImage image(16, 16, QImage::Format_ARGB32);
            image.fill(gear);
            // The file name is the icon's name in the theme, so it has to be the name under which
            // the button looks for its gear.
            ASSERT_TRUE(image.save(theme + QStringLiteral("/16x16/actions/preferences-system.png")));
        }
        // Replaces the search paths instead of adding to them, so the desktop's own themes are out
        // of reach.
        QIcon::setThemeSearchPaths({folder() + QStringLiteral("/icons")});
        // The fallback theme is consulted when the main one lacks an icon. Left as it was, it
        // might supply a gear just where the test needs there to be none.
        QIcon::setFallbackThemeName(name);
        QIcon::setThemeName(name);
    }

    // Draws the icon at a fixed size and in one pixel format, since QImage's comparison also takes
    // size and format into account and not just the colours.
    static QImage image(const QIcon &icon)
    {
        return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    }

private:
    QStringList m_searchPaths;
    QString m_themeName;
    QString m_fallbackThemeName;
};

TEST_F(SettingsGearTest, TheButtonShowsTheThemesGearWhereItHasOneElseTheConsolesOwn)
{
    const QImage own = image(QIcon(QStringLiteral(":/icons/gear-16.png")));
    // Two null images compare equal, so a missing resource could otherwise let the row without a
    // theme gear pass with no icon shown.
    ASSERT_FALSE(own.isNull());
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    // The first row expects the theme's plain red square, which cannot be mistaken for the
    // console's own gear; the second expects that gear, because its theme has none.
    const struct
    {
        const char *theme;
        QColor gear;
        QImage shown;
    } cases[] = {
        {"with-gear", Qt::red, red},
        {"without-gear", QColor(), own},
    };
    for (const auto &[theme, gear, shown] : cases) {
        SCOPED_TRACE(theme);
        // Set before the console starts, so that its button meets this theme from the beginning.
        // Closing the console at the end of the pass lets the next theme start with a new button.
        useTheme(QString::fromLatin1(theme), gear);
        start();
        auto *settings = control<QToolButton>("bt_settings");
        ASSERT_NE(settings, nullptr);
        // Once drawn, the theme has been asked.
        EXPECT_TRUE(waitUntil([&] { return image(settings->icon()) == shown; }, kTimeoutMs));
        // Icon only, at the size it had: the bar is as it was either way.
        EXPECT_EQ(settings->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_EQ(settings->accessibleName(), "Settings");
        close();
    }
}

TEST_F(SettingsButtonTest, TheButtonAndItsShortcutOpenOneDialogOverTheWindow)
{
    start();
    // The key event is delivered before this call returns, and the dialog is looked for straight
    // after. The shortcut's handler must therefore show the dialog and return; one that waited for
    // the dialog to close would hold the test up here.
    QTest::keyClick(&window(), Qt::Key_Comma, Qt::ControlModifier);
    auto *dialog = window().findChild<SettingsDialog *>("SettingsDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    QTest::mouseClick(control<QToolButton>("bt_settings"), Qt::LeftButton);
    // The search covers hidden dialogs as well as visible ones, so the click on the button after
    // the shortcut must not have made a second dialog of any kind.
    EXPECT_EQ(window().findChildren<SettingsDialog *>().size(), 1);
    EXPECT_EQ(window().statusBar()->currentMessage(), "No Connection");
}

} // namespace
