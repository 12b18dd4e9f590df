// The console's session bridged to an MQTT broker: its settings kept between
// runs but for the password, which only the password store keeps; the
// password asked for when the store gives none; a real broker (mosquitto,
// started by the test on a port of its own) hearing the module; and the
// broker's link in the traffic view's statistics.
#include "BrokerPasswordStore.h"
#include "ConsoleMqtt.h"
#include "FakeModule.h"
#include "LinkMonitor.h"
#include "MqttBridge.h"
#include "MqttBroker.h"
#include "QtPrinters.h"
#include "SettingsConsole.h"
#include "SettingsDialog.h"
#include "WindowSettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QInputDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// What a password store holds, kept beside the console so that it outlives
// a run, as the desktop's keyring does.
struct KeptPasswords
{
    std::map<QString, QString> passwords;
    // False: as where no keyring runs, every call fails.
    bool reachable = true;
    // True: reads wait in answers until the test answers them, as a keyring
    // waits while the operator unlocks it.
    bool holdReads = false;
    std::vector<std::function<void()>> answers;
};

// A password store in memory; it answers on the event loop, as a keyring does.
class FakePasswordStore : public BrokerPasswordStore
{
public:
    explicit FakePasswordStore(std::shared_ptr<KeptPasswords> kept) : m_kept(std::move(kept)) {}

    void read(const QString &account, ReadDone done) override
    {
        auto answer = [this, account, done] {
            const auto found = m_kept->passwords.find(account);
            if (!m_kept->reachable || found == m_kept->passwords.end())
                done(std::nullopt);
            else
                done(found->second);
        };
        if (m_kept->holdReads)
            m_kept->answers.push_back([store = QPointer<FakePasswordStore>(this), answer] {
                if (store)
                    answer();
            });
        else
            QTimer::singleShot(0, this, answer);
    }

    void write(const QString &account, const QString &password) override
    {
        if (m_kept->reachable)
            m_kept->passwords[account] = password;
    }

    void forget(const QString &account) override
    {
        if (m_kept->reachable)
            m_kept->passwords.erase(account);
    }

private:
    std::shared_ptr<KeptPasswords> m_kept;
};

class ConsoleMqttTest : public SettingsConsole
{
protected:
    static constexpr const char *kBrokerPassword = "Broker-Secret-42";
    static constexpr const char *kUser = "plant-bridge";

    std::unique_ptr<BrokerPasswordStore> store() { return std::make_unique<FakePasswordStore>(kept); }

    // Opens the Settings dialog as the status bar's gear does.
    SettingsDialog *openDialog()
    {
        window().findChild<WindowSettings *>()->showSettingsDialog();
        return window().findChild<SettingsDialog *>("SettingsDialog");
    }

    static void type(SettingsDialog &dialog, const char *field, const QString &text)
    {
        auto *edit = dialog.findChild<QLineEdit *>(field);
        ASSERT_NE(edit, nullptr) << field;
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    static void pressOk(SettingsDialog &dialog)
    {
        QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        ASSERT_TRUE(ok->isEnabled()) << dialog.findChild<QLabel *>("lb_problem")->text().toStdString();
        QTest::mouseClick(ok, Qt::LeftButton);
    }

    const MqttBridge *bridge() { return console->mqtt().bridge(); }

    // The broker's password asked for at start, once the prompt shows;
    // nullptr when it does not.
    QInputDialog *passwordPrompt()
    {
        QInputDialog *asking = nullptr;
        const auto shown = [&] {
            asking = window().findChild<QInputDialog *>("dlg_mqtt_password");
            return asking && asking->isVisible();
        };
        return waitUntil(shown, kTimeoutMs) ? asking : nullptr;
    }

    // Types the answer and presses OK, or Cancel when there is none.
    static void answer(QInputDialog &prompt, const std::optional<QString> &typed)
    {
        if (typed) {
            QTest::keyClicks(prompt.findChild<QLineEdit *>(), *typed);
            prompt.accept();
        } else {
            prompt.reject();
        }
    }

    // Whether any file in the test's folder holds the bytes.
    bool anyFileHolds(const QByteArray &bytes) const
    {
        QDirIterator files(folder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes))
                return true;
        }
        return false;
    }

    std::shared_ptr<KeptPasswords> kept = std::make_shared<KeptPasswords>();
};

TEST_F(ConsoleMqttTest, WhatTheDialogSetsComesBackNextRunAndThePasswordOnlyFromTheStore)
{
    QFile ca(folder() + "/broker-ca.crt");
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write("certificate");
    ca.close();
    MqttOptions expected;
    expected.broker = "127.0.0.1:1884";
    expected.prefix = "plant/hall-2";
    expected.user = kUser;
    expected.tlsCa = ca.fileName();
    expected.clientId = "plant-console";
    expected.commands = true;
    expected.discovery = true;

    start({}, store());
    SettingsDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    type(*dialog, "ed_mqtt_broker", expected.broker);
    type(*dialog, "ed_mqtt_prefix", expected.prefix);
    type(*dialog, "ed_mqtt_user", expected.user);
    type(*dialog, "ed_mqtt_tls_ca", expected.tlsCa);
    type(*dialog, "ed_mqtt_client_id", expected.clientId);
    type(*dialog, "ed_mqtt_password", kBrokerPassword);
    dialog->findChild<QCheckBox *>("cb_mqtt_commands")->setChecked(true);
    dialog->findChild<QCheckBox *>("cb_mqtt_discovery")->setChecked(true);
    pressOk(*dialog);
    EXPECT_EQ(console->settings().mqtt(), expected);
    close();

    // Everything but the password is in the file; the password is in no
    // file at all, only in the store.
    const QByteArray file = written();
    EXPECT_TRUE(file.contains("plant/hall-2")) << file.toStdString();
    EXPECT_TRUE(file.contains(kUser)) << file.toStdString();
    EXPECT_FALSE(anyFileHolds(kBrokerPassword));
    EXPECT_EQ(kept->passwords, (std::map<QString, QString>{{BrokerPasswordStore::account(kUser, expected.broker),
                                                             kBrokerPassword}}));

    start({}, store());
    EXPECT_EQ(console->settings().mqtt(), expected);
    ASSERT_TRUE(waitUntil([this] { return console->mqtt().password() == kBrokerPassword; }, kTimeoutMs));
    // Nothing asked: the store had it.
    EXPECT_EQ(window().findChild<QInputDialog *>(), nullptr);
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->options().mqtt, expected);
    EXPECT_EQ(dialog->brokerPassword(), kBrokerPassword);
}

// What the store holds for the account once the dialog's OK is pressed,
// the password kept as the settings are.
struct KeepingCase
{
    const char *name;
    QStringList options;
    bool untickKeepSettings;
    QString typed;
    // What the store holds after: nothing, or this password.
    std::optional<QString> keptAfter;
};

TEST_F(ConsoleMqttTest, ThePasswordIsKeptForgottenOrLeftAloneAsTheSettingsAre)
{
    const QString broker = "127.0.0.1:1884";
    const QString account = BrokerPasswordStore::account(kUser, broker);
    const std::vector<KeepingCase> cases = {
        {"KeepingSettings", {}, false, "New-Secret-1", "New-Secret-1"},
        {"PasswordCleared", {}, false, "", std::nullopt},
        {"KeepingSwitchedOff", {}, true, "New-Secret-2", std::nullopt},
        // A run that reads and stores no settings leaves the keyring as it is.
        {"NoSettingsRun", {"--no-settings"}, false, "New-Secret-3", "Old-Secret"},
    };
    for (const KeepingCase &row : cases) {
        SCOPED_TRACE(row.name);
        QFile::remove(settingsFile());
        kept = std::make_shared<KeptPasswords>();
        kept->passwords[account] = "Old-Secret";
        start(row.options, store());
        SettingsDialog *dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        type(*dialog, "ed_mqtt_broker", broker);
        type(*dialog, "ed_mqtt_user", kUser);
        type(*dialog, "ed_mqtt_password", row.typed);
        if (row.untickKeepSettings)
            dialog->findChild<QCheckBox *>("cb_keep_settings")->setChecked(false);
        pressOk(*dialog);
        EXPECT_EQ(console->mqtt().password(), row.typed);
        close();
        if (row.keptAfter)
            EXPECT_EQ(kept->passwords, (std::map<QString, QString>{{account, *row.keptAfter}}));
        else
            EXPECT_TRUE(kept->passwords.empty()) << kept->passwords.begin()->second.toStdString();
        EXPECT_FALSE(anyFileHolds("Secret"));
    }
}

// How the password is found at start, with a broker and a user kept.
struct PasswordAtStart
{
    const char *name;
    bool storeReachable;
    // Kept in the store from an earlier run.
    std::optional<QString> kept;
    // The operator is asked and types this, or cancels (nothing).
    bool asked;
    std::optional<QString> typed;
    std::string bridgePassword;
};

TEST_F(ConsoleMqttTest, WhenTheStoreGivesNoPasswordTheOperatorIsAskedBeforeTheBridgeStarts)
{
    const std::vector<PasswordAtStart> cases = {
        {"KeptInTheStore", true, "Kept-Secret-1", false, std::nullopt, "Kept-Secret-1"},
        {"NoKeyringTyped", false, std::nullopt, true, "Typed-Secret-9", "Typed-Secret-9"},
        {"NoKeyringCancelled", false, std::nullopt, true, std::nullopt, ""},
        {"NoneKeptTyped", true, std::nullopt, true, "Typed-Secret-8", "Typed-Secret-8"},
    };
    for (const PasswordAtStart &row : cases) {
        SCOPED_TRACE(row.name);
        const QString broker = "127.0.0.1:1884";
        write("[mqtt]\nbroker=" + broker.toUtf8() + "\nuser=" + kUser + "\n");
        kept = std::make_shared<KeptPasswords>();
        if (row.kept)
            kept->passwords[BrokerPasswordStore::account(kUser, broker)] = *row.kept;
        kept->reachable = row.storeReachable;

        start({"--listen", "--port", freePort()}, store());
        if (row.asked) {
            QInputDialog *asking = passwordPrompt();
            ASSERT_NE(asking, nullptr);
            EXPECT_EQ(asking->textEchoMode(), QLineEdit::Password);
            EXPECT_TRUE(asking->labelText().contains(kUser)) << asking->labelText().toStdString();
            // The bridge waits for the answer.
            EXPECT_EQ(bridge(), nullptr);
            answer(*asking, row.typed);
        }
        ASSERT_TRUE(waitUntil([this] { return bridge() != nullptr; }, kTimeoutMs));
        EXPECT_EQ(bridge()->client().settings().password, row.bridgePassword);
        EXPECT_EQ(bridge()->client().settings().user, kUser);
        if (!row.asked) {
            EXPECT_EQ(window().findChild<QInputDialog *>(), nullptr);
        }
        close();
        // What was typed is kept where a keyring runs, and nowhere else.
        if (row.typed) {
            EXPECT_FALSE(anyFileHolds(row.typed->toUtf8()));
            EXPECT_EQ(kept->passwords.size(), row.storeReachable ? 1U : 0U);
        }
    }
}

// OK pressed while the keyring has not answered yet (it may wait for the
// operator to unlock it): the empty password field neither forgets the kept
// password nor stands in for it.
TEST_F(ConsoleMqttTest, OkBeforeTheStoreAnswersLeavesTheKeptPasswordAlone)
{
    const QString broker = "127.0.0.1:1884";
    write("[mqtt]\nbroker=" + broker.toUtf8() + "\nuser=" + kUser + "\n");
    kept->passwords[BrokerPasswordStore::account(kUser, broker)] = "Kept-Secret-5";
    kept->holdReads = true;
    start({"--listen", "--port", freePort()}, store());
    ASSERT_TRUE(waitUntil([this] { return !kept->answers.empty(); }, kTimeoutMs));

    SettingsDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->brokerPassword(), "");
    type(*dialog, "ed_mqtt_prefix", "plant/hall-3");
    pressOk(*dialog);
    EXPECT_EQ(bridge(), nullptr);
    EXPECT_EQ(kept->passwords.size(), 1U);

    for (const auto &answer : kept->answers)
        answer();
    ASSERT_TRUE(waitUntil([this] { return bridge() != nullptr; }, kTimeoutMs));
    EXPECT_EQ(bridge()->client().settings().password, "Kept-Secret-5");
    EXPECT_EQ(bridge()->prefix(), "plant/hall-3");
    EXPECT_EQ(window().findChild<QInputDialog *>(), nullptr);
}

class ConsoleBrokerTest : public ConsoleMqttTest
{
protected:
    void SetUp() override
    {
        ConsoleMqttTest::SetUp();
        ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    }

    std::string topic(const std::string &rest) const
    {
        return mqtt_test::defaultPrefix(port.toStdString()) + "/" + rest;
    }

    QString brokerAddress() const { return "127.0.0.1:" + QString::number(broker.port()); }

    // Declared first, so that it goes last: the bridge says goodbye to it.
    mqtt_test::Broker broker;
    const QString port = freePort();
};

// Each Stop Listen publishes one "offline", however often the console listens
// again. The module's leaving is published right before the stop, so the
// broker's answer to it is on its way as the link closes.
TEST_F(ConsoleBrokerTest, AListeningConsolePublishesTheModuleAndOneOfflineEachTimeItStops)
{
    write("[mqtt]\nbroker=" + brokerAddress().toUtf8() + "\n");
    mqtt_test::Subscriber live(broker, QString::fromStdString(topic("#")));
    start({"--listen", "--port", port}, store());
    window().linkMonitor().showTrafficView();
    auto *statistics = window().findChild<QLabel *>("stat_mqtt_broker");
    ASSERT_NE(statistics, nullptr);

    constexpr int kRounds = 8;
    std::vector<std::string> expected;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        if (round > 0)
            window().pressListen();
        ASSERT_TRUE(live.waitFor(topic("status"), "online")) << live.errors().toStdString();
        ASSERT_TRUE(live.waitFor(topic("module"), "disconnected"));

        FakeModule module;
        ASSERT_TRUE(module.connectTo(port.toUShort()));
        ASSERT_TRUE(module.expect("GET /output?PW=&"));
        ASSERT_TRUE(live.waitFor(topic("module"), "connected"));
        // Every other round switches output 11, so each has a change to publish.
        const bool on = round % 2 == 0;
        module.send(on ? "output;0805\r" : "output;0000\r");
        ASSERT_TRUE(live.waitFor(topic("output/11"), on ? "ON" : "OFF"));
        if (round == 0) {
            EXPECT_EQ(live.latest()[topic("output/0")], "ON");
            EXPECT_EQ(live.latest()[topic("output/1")], "OFF");
        }

        QTest::mouseClick(window().findChild<QPushButton *>("bt_listenstop"), Qt::LeftButton);
        EXPECT_EQ(bridge(), nullptr);
        EXPECT_TRUE(live.waitFor(topic("status"), "offline"));
        EXPECT_TRUE(waitUntil([&] { return statistics->text() == brokerAddress() + ": stopped"; }, kTimeoutMs))
            << statistics->text().toStdString();
        // Whatever the stop made the broker publish is out before a message
        // published after it.
        const std::string marker = std::to_string(round);
        ASSERT_TRUE(mqtt_test::publish(broker, topic("after-stop"), marker));
        ASSERT_TRUE(live.waitFor(topic("after-stop"), marker));

        expected.insert(expected.end(), {"online", "offline"});
        std::vector<std::string> statuses;
        for (const mqtt_test::Seen &message : live.seen())
            if (message.topic == topic("status"))
                statuses.push_back(message.payload);
        ASSERT_EQ(statuses, expected) << broker.log().toStdString();
    }
}

TEST_F(ConsoleBrokerTest, TheStatisticsNameTheBrokerAndFollowItsLink)
{
    start({"--listen", "--port", port}, store());
    window().linkMonitor().showTrafficView();
    auto *row = window().findChild<QLabel *>("stat_mqtt_broker");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(waitUntil([&] { return row->isVisible(); }, kTimeoutMs));
    EXPECT_EQ(row->text(), "off");

    // A broker set while the console listens is bridged at once.
    SettingsDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    type(*dialog, "ed_mqtt_broker", brokerAddress());
    pressOk(*dialog);
    const QRegularExpression connected("^" + QRegularExpression::escape(brokerAddress())
                                       + ": connected; [1-9][0-9]* published, 0 dropped$");
    ASSERT_TRUE(waitUntil([&] { return connected.match(row->text()).hasMatch(); }, kTimeoutMs))
        << row->text().toStdString();

    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return row->text().contains(": connection lost: "); }, kTimeoutMs))
        << row->text().toStdString();
    EXPECT_TRUE(row->text().startsWith(brokerAddress() + ": ")) << row->text().toStdString();
    EXPECT_TRUE(row->text().contains("trying again in")) << row->text().toStdString();

    // Not listening, the broker stays set: its link is stopped, not off.
    QTest::mouseClick(window().findChild<QPushButton *>("bt_listenstop"), Qt::LeftButton);
    EXPECT_EQ(row->text(), brokerAddress() + ": stopped");
    // As the next run shows it before Listen.
    close();
    start({"--port", port}, store());
    window().linkMonitor().showTrafficView();
    row = window().findChild<QLabel *>("stat_mqtt_broker");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), brokerAddress() + ": stopped");
}

// A broker that lets in only its users, and no keyring: the password typed
// at start gets the console in; Cancel starts the bridge without one, and
// the statistics say the broker refused it.
struct LoginAtStart
{
    const char *name;
    std::optional<QString> typed;
    QString stateWords; // what the statistics row says after the broker's name
};

TEST_F(ConsoleBrokerTest, WhatTheOperatorAnswersAtStartIsWhatTheBrokerHears)
{
    const QString passwords = broker.folder("passwords");
    ASSERT_TRUE(mqtt_test::run("mosquitto_passwd", {"-b", "-c", passwords, kUser, kBrokerPassword}));
    broker.stop();
    ASSERT_TRUE(broker.start({std::nullopt, passwords})) << broker.log().toStdString();
    kept->reachable = false;

    const std::vector<LoginAtStart> cases = {
        {"RightPasswordTyped", kBrokerPassword, "connected; "},
        {"Cancelled", std::nullopt, "refused: "},
    };
    for (const LoginAtStart &row : cases) {
        SCOPED_TRACE(row.name);
        write("[mqtt]\nbroker=" + brokerAddress().toUtf8() + "\nuser=" + kUser + "\n");
        start({"--listen", "--port", port}, store());
        window().linkMonitor().showTrafficView();
        auto *statistics = window().findChild<QLabel *>("stat_mqtt_broker");
        ASSERT_NE(statistics, nullptr);
        QInputDialog *asking = passwordPrompt();
        ASSERT_NE(asking, nullptr);
        answer(*asking, row.typed);
        const QString expected = brokerAddress() + ": " + row.stateWords;
        EXPECT_TRUE(waitUntil([&] { return statistics->text().startsWith(expected); }, kTimeoutMs))
            << statistics->text().toStdString();
        close();
    }
}

} // namespace
