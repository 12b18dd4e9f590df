// The bridge's link to a real broker (mosquitto, started by the test on a
// port of its own): a broker that is not there yet, one that restarts having
// forgotten everything, one that stops answering, TLS against a certificate
// authority, and a user with a password that is never shown.
#include "DescriptorExhaustion.h"
#include "FakeModule.h"
#include "ModuleSession.h"
#include "MqttBridge.h"
#include "MqttBroker.h"
#include "NamedCases.h"
#include "SecretFile.h"
#include "Wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using mqtt_test::kTimeoutMs;
using mqtt_test::Subscriber;
using Kind = MqttLinkState::Kind;
using Reason = MqttLinkState::Reason;

class MqttBrokerLinkTest : public testing::Test
{
protected:
    static constexpr const char *kPrefix = "mirad/link";

    void SetUp() override
    {
        session.setPollingInterval(0);
        session.listen(0);
    }

    // Starts a bridge to the broker's port; change alters its settings first.
    void startBridge(const std::function<void(MqttBridge::Settings &)> &change = {})
    {
        MqttBridge::Settings settings;
        settings.broker.host = "127.0.0.1";
        settings.broker.port = broker.port();
        settings.prefix = kPrefix;
        if (change)
            change(settings);
        bridge = std::make_unique<MqttBridge>(session, settings);
        QObject::connect(&bridge->client(), &MqttClient::stateChanged,
                         [this](const MqttLinkState &state) { states.push_back(state); });
        bridge->start();
    }

    bool waitForState(Kind kind, std::size_t from = 0)
    {
        return waitUntil(
            [&] {
                return std::any_of(states.begin() + std::ptrdiff_t(std::min(from, states.size())), states.end(),
                                   [&](const MqttLinkState &state) { return state.kind == kind; });
            },
            kTimeoutMs);
    }

    std::vector<MqttLinkState> disconnections() const
    {
        std::vector<MqttLinkState> ended;
        std::copy_if(states.begin(), states.end(), std::back_inserter(ended),
                     [](const MqttLinkState &state) { return state.kind == Kind::Disconnected; });
        return ended;
    }

    void connectModule()
    {
        ASSERT_TRUE(module.connectTo(session.listeningPort()));
        ASSERT_TRUE(module.expect("GET /output?PW=pw&"));
    }

    void reply(const QByteArray &text)
    {
        const quint64 before = session.statistics().repliesRead();
        module.send(text);
        ASSERT_TRUE(waitUntil([&] { return session.statistics().repliesRead() > before; }, kTimeoutMs));
    }

    static std::string topic(const std::string &rest) { return std::string(kPrefix) + "/" + rest; }

    // With outputs known and the bridge connected: the broker stops taking
    // anything, and output 0 goes on and off, one change a reply, past the
    // bound; the last change published is off, the last of all on.
    void fillTheBacklog()
    {
        ASSERT_TRUE(waitUntil([this] { return bridge->client().unacknowledged() == 0; }, kTimeoutMs));
        broker.pause();
        const int changes = MqttClient::kMostUnacknowledged + 21;
        for (int n = 1; n <= changes; ++n)
            reply(n % 2 ? "output;0001\r" : "output;0000\r");
        EXPECT_EQ(bridge->client().unacknowledged(), MqttClient::kMostUnacknowledged);
        EXPECT_EQ(bridge->client().dropped(), 21u);
    }

    mqtt_test::Broker broker;
    ModuleSession session{[] { return std::string("pw"); }};
    FakeModule module;
    std::vector<MqttLinkState> states;
    std::unique_ptr<MqttBridge> bridge;
};

// Nothing listens yet: each try fails at once and the next waits 1 s, then
// 2 s; the loop is never held. Once the broker is there, the bridge is, and
// a link that ends after that is tried again from the first delay.
TEST_F(MqttBrokerLinkTest, ABrokerNotThereYetIsTriedAgainWithBackOff)
{
    startBridge();
    ASSERT_TRUE(waitUntil([this] { return disconnections().size() >= 2; }, kTimeoutMs));
    const std::vector<MqttLinkState> ended = disconnections();
    for (const MqttLinkState &state : ended) {
        EXPECT_EQ(state.reason, Reason::NotReached);
        EXPECT_EQ(state.errorNumber, ECONNREFUSED) << mqttLinkStateWords(state);
    }
    EXPECT_EQ(ended[0].retryIn, std::chrono::seconds(1));
    EXPECT_EQ(ended[1].retryIn, std::chrono::seconds(2));
    EXPECT_EQ(states.front().kind, Kind::Connecting);

    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    ASSERT_TRUE(waitForState(Kind::Connected));
    {
        Subscriber late(broker, QString(kPrefix) + "/#");
        EXPECT_TRUE(late.waitFor(topic("status"), "online"));
    }

    const std::size_t before = disconnections().size();
    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return disconnections().size() > before; }, kTimeoutMs));
    EXPECT_EQ(disconnections()[before].reason, Reason::Lost);
    EXPECT_EQ(disconnections()[before].retryIn, std::chrono::seconds(1));
}

// With every descriptor taken, a link's socket cannot be made: each try ends
// at once, naming the reason, and the next waits for the back-off, never a
// spin; once descriptors are free again, the link comes up.
TEST_F(MqttBrokerLinkTest, NoDescriptorLeftIsTriedAgainWithBackOff)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers open a pipe to check memory before reporting, and with no
    // descriptor left that check fails and they report a fault that is not
    // there. The normal build runs this test.
    GTEST_SKIP() << "descriptor exhaustion defeats the sanitizers' own checks";
#endif
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    {
        DescriptorExhaustion exhaustion;
        startBridge();
        ASSERT_TRUE(waitUntil([this] { return disconnections().size() >= 2; }, kTimeoutMs));
        const std::vector<MqttLinkState> ended = disconnections();
        for (const MqttLinkState &state : ended) {
            EXPECT_EQ(state.reason, Reason::NotReached);
            EXPECT_EQ(state.errorNumber, EMFILE) << mqttLinkStateWords(state);
        }
        EXPECT_EQ(ended[0].retryIn, std::chrono::seconds(1));
        EXPECT_EQ(ended[1].retryIn, std::chrono::seconds(2));
        // One try a delay: each Connecting is followed by its end.
        const auto tries = std::count_if(states.begin(), states.end(),
                                         [](const MqttLinkState &state) { return state.kind == Kind::Connecting; });
        EXPECT_LE(std::size_t(tries), ended.size() + 1);
    }
    ASSERT_TRUE(waitForState(Kind::Connected));
}

// A broker that restarts remembers nothing (persistence false): the bridge
// connects again after the first delay and publishes the whole state once
// more, retained, with what changed while it was away.
TEST_F(MqttBrokerLinkTest, ARestartedBrokerIsGivenTheWholeStateAgain)
{
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    connectModule();
    reply("output;0003\r");
    reply("counter;1;2;3;4;5;6;7;8;9;10;11;12\r");
    startBridge();
    ASSERT_TRUE(waitForState(Kind::Connected));
    {
        Subscriber live(broker, QString(kPrefix) + "/#");
        ASSERT_TRUE(live.waitForTopics(2 + 2 * 12));
    }

    broker.stop();
    ASSERT_TRUE(waitUntil([this] { return !disconnections().empty(); }, kTimeoutMs));
    EXPECT_EQ(disconnections().front().reason, Reason::Lost) << mqttLinkStateWords(disconnections().front());
    EXPECT_EQ(disconnections().front().retryIn, std::chrono::seconds(1));
    const quint64 dropped = bridge->client().dropped();
    reply("input;0800\r");
    EXPECT_GT(bridge->client().dropped(), dropped) << "nothing is kept while the broker is away";

    const std::size_t before = states.size();
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    ASSERT_TRUE(waitForState(Kind::Connected, before)) << mqttLinkStateWords(bridge->client().state());
    {
        // The whole state out before the late subscriber comes: a message
        // published while it subscribes reaches it live, not retained.
        Subscriber first(broker, QString(kPrefix) + "/#");
        ASSERT_TRUE(first.waitForTopics(2 + 3 * 12));
    }

    Subscriber late(broker, QString(kPrefix) + "/#");
    ASSERT_TRUE(late.waitForTopics(2 + 3 * 12));
    auto values = late.latest();
    EXPECT_EQ(values[topic("status")], "online");
    EXPECT_EQ(values[topic("module")], "connected");
    EXPECT_EQ(values[topic("output/1")], "ON");
    EXPECT_EQ(values[topic("output/2")], "OFF");
    EXPECT_EQ(values[topic("input/11")], "ON");
    EXPECT_EQ(values[topic("input/10")], "OFF");
    EXPECT_EQ(values[topic("counter/11")], "12");
    for (const mqtt_test::Seen &message : late.seen())
        EXPECT_TRUE(message.retained) << message.topic;
}

// A broker that takes no more (stopped, its socket still open) answers
// nothing: the bridge publishes up to its bound and drops the rest, keeping
// no queue; once the broker answers again, the whole state goes out afresh,
// so the broker ends with the newest values and not those of the backlog.
TEST_F(MqttBrokerLinkTest, ABrokerThatStopsAnsweringCostsABoundedBacklog)
{
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    connectModule();
    reply("output;0000\r");
    startBridge();
    ASSERT_TRUE(waitForState(Kind::Connected));
    fillTheBacklog();

    broker.resume();
    ASSERT_TRUE(waitUntil([this] { return bridge->client().unacknowledged() == 0 && bridge->client().dropped() == 21
                                          && bridge->client().published() > MqttClient::kMostUnacknowledged + 14; },
                          kTimeoutMs));
    Subscriber late(broker, QString(kPrefix) + "/output/0");
    EXPECT_TRUE(late.waitFor(topic("output/0"), "ON"));
    EXPECT_TRUE(bridge->client().isConnected());
}

// A clean stop says "offline" even when the bound of unanswered publishes
// is reached: the broker drops the will on the DISCONNECT that follows. (This
// broker, stopped, finds the link closed under its answers when it goes on,
// and may publish the will anyway: the count tells what the bridge did.)
TEST_F(MqttBrokerLinkTest, AStopWhileTheBrokerIsBehindStillLeavesOffline)
{
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    connectModule();
    reply("output;0000\r");
    startBridge();
    ASSERT_TRUE(waitForState(Kind::Connected));
    fillTheBacklog();

    const quint64 published = bridge->client().published();
    const quint64 dropped = bridge->client().dropped();
    bridge->stop();
    EXPECT_EQ(bridge->client().published(), published + 1);
    EXPECT_EQ(bridge->client().dropped(), dropped);
    broker.resume();
    Subscriber late(broker, QString(kPrefix) + "/status");
    EXPECT_TRUE(late.waitFor(topic("status"), "offline"));
}

// A broker that takes the connection and never answers it (stopped after
// it listens) is given up after the keepalive, which the words name, and
// tried again.
TEST_F(MqttBrokerLinkTest, ABrokerThatNeverAnswersTheConnectionIsGivenUpAndSaysSo)
{
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    broker.pause();
    startBridge([](MqttBridge::Settings &settings) { settings.broker.keepalive = std::chrono::seconds(5); });
    ASSERT_TRUE(waitUntil([this] { return !disconnections().empty(); }, kTimeoutMs));
    broker.resume();
    const MqttLinkState ended = disconnections().front();
    EXPECT_EQ(ended.reason, Reason::Unanswered) << mqttLinkStateWords(ended);
    EXPECT_EQ(mqttLinkStateWords(ended), "not reached: no answer from the broker within 5 s; trying again in 1 s");
    ASSERT_TRUE(waitForState(Kind::Connected)) << mqttLinkStateWords(bridge->client().state());
}

// A broker that speaks only MQTT 3.1.1 refuses a connection in MQTT 5, as
// such a broker does (3.1.1's CONNACK "unacceptable protocol version", then
// the link closed); the bridge says so once and connects in 3.1.1 from then on.
TEST_F(MqttBrokerLinkTest, ABrokerOfAnOlderProtocolIsReachedInIt)
{
    QTcpServer older;
    ASSERT_TRUE(older.listen(QHostAddress::LocalHost, 0));
    std::vector<int> levels;
    QObject::connect(&older, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *link = older.nextPendingConnection()) {
            QObject::connect(link, &QTcpSocket::readyRead, link, [&levels, link] {
                const QByteArray connect = link->property("connect").toByteArray() + link->readAll();
                link->setProperty("connect", connect);
                // The protocol level follows the protocol's name.
                const qsizetype name = connect.indexOf("MQTT");
                if (link->property("answered").toBool() || name < 0 || connect.size() <= name + 4)
                    return;
                link->setProperty("answered", true);
                levels.push_back(connect[name + 4]);
                if (levels.back() == 4) {
                    link->write(QByteArray("\x20\x02\x00\x00", 4));
                } else {
                    link->write(QByteArray("\x20\x02\x00\x01", 4));
                    link->disconnectFromHost();
                }
            });
        }
    });
    startBridge([&](MqttBridge::Settings &settings) { settings.broker.port = older.serverPort(); });
    ASSERT_TRUE(waitForState(Kind::Connected)) << mqttLinkStateWords(bridge->client().state());
    ASSERT_EQ(disconnections().size(), 1u);
    EXPECT_EQ(disconnections().front().reason, Reason::Refused);
    EXPECT_EQ(mqttLinkStateWords(disconnections().front()), "refused: Unsupported Protocol Version; trying again in 1 s");
    EXPECT_EQ(levels, (std::vector<int>{5, 4}));
}

// ---- TLS -----------------------------------------------------------------------

class MqttTlsTest : public MqttBrokerLinkTest
{
protected:
    void SetUp() override
    {
        MqttBrokerLinkTest::SetUp();
        tls = mqtt_test::makeCertificates(broker, "plant", names());
        ASSERT_TRUE(tls);
        caFile = tls->caFile;
        ASSERT_TRUE(broker.start({tls, {}})) << broker.log().toStdString();
    }

    // The listener's certificate is for these names.
    virtual QByteArray names() const { return "IP:127.0.0.1,DNS:localhost"; }

    std::optional<mqtt_test::Broker::Tls> tls;
    QString caFile;
};

class MqttTlsNameTest : public MqttTlsTest
{
protected:
    QByteArray names() const override { return "DNS:elsewhere.invalid"; }
};

TEST_F(MqttTlsTest, TheBrokersCertificateCheckedAgainstTheAuthorityTheBridgePublishes)
{
    startBridge([this](MqttBridge::Settings &settings) { settings.broker.caFile = caFile.toStdString(); });
    ASSERT_TRUE(waitForState(Kind::Connected)) << mqttLinkStateWords(bridge->client().state());
    Subscriber late(broker, QString(kPrefix) + "/#", {"--cafile", caFile});
    EXPECT_TRUE(late.waitFor(topic("status"), "online")) << late.errors().toStdString();
    EXPECT_TRUE(late.waitFor(topic("module"), "disconnected"));
}

// A TLS broker that goes away is tried again with the same back-off as a
// plain one, each try ending "not reached" with the system's reason, and
// is reached again once it is back.
TEST_F(MqttTlsTest, ABrokerAwayIsTriedAgainWithBackOffAndReachedOnItsReturn)
{
    startBridge([this](MqttBridge::Settings &settings) { settings.broker.caFile = caFile.toStdString(); });
    ASSERT_TRUE(waitForState(Kind::Connected)) << mqttLinkStateWords(bridge->client().state());

    broker.stop();
    ASSERT_TRUE(waitUntil([this] { return disconnections().size() >= 3; }, kTimeoutMs))
        << mqttLinkStateWords(bridge->client().state());
    const std::vector<MqttLinkState> ended = disconnections();
    EXPECT_EQ(ended[0].reason, Reason::Lost) << mqttLinkStateWords(ended[0]);
    for (std::size_t n = 1; n < 3; ++n) {
        EXPECT_EQ(ended[n].reason, Reason::NotReached) << mqttLinkStateWords(ended[n]);
        EXPECT_EQ(ended[n].errorNumber, ECONNREFUSED) << mqttLinkStateWords(ended[n]);
    }
    EXPECT_EQ(ended[1].retryIn, std::chrono::seconds(2));
    EXPECT_EQ(ended[2].retryIn, std::chrono::seconds(4));

    const std::size_t before = states.size();
    ASSERT_TRUE(broker.start({tls, {}})) << broker.log().toStdString();
    ASSERT_TRUE(waitForState(Kind::Connected, before)) << mqttLinkStateWords(bridge->client().state());
    Subscriber late(broker, QString(kPrefix) + "/status", {"--cafile", caFile});
    EXPECT_TRUE(late.waitFor(topic("status"), "online")) << late.errors().toStdString();
}

// Across a network the TLS handshake starts before the connection is made;
// it must go on once the connection is there, not spin until the keepalive
// gives up.
TEST_F(MqttTlsTest, TheHandshakeGoesOnOnceASlowConnectionIsMade)
{
    mqtt_test::SlowRelay relay(broker);
    startBridge([&](MqttBridge::Settings &settings) {
        settings.broker.port = relay.port();
        settings.broker.caFile = caFile.toStdString();
    });
    ASSERT_EQ(bridge->client().state().kind, Kind::Connecting);
    relay.letIn();
    ASSERT_TRUE(waitForState(Kind::Connected)) << mqttLinkStateWords(bridge->client().state());
    EXPECT_EQ(relay.relayed(), 2) << "the filler's connection and the bridge's, made once";
    EXPECT_TRUE(disconnections().empty()) << mqttLinkStateWords(disconnections().front());
}

// A connection refused once the connect call has returned ends the try with
// the system's reason, TLS or not.
TEST_F(MqttTlsTest, AConnectionRefusedLateIsNotReached)
{
    mqtt_test::SlowRelay relay(broker);
    startBridge([&](MqttBridge::Settings &settings) {
        settings.broker.port = relay.port();
        settings.broker.caFile = caFile.toStdString();
    });
    ASSERT_EQ(bridge->client().state().kind, Kind::Connecting);
    relay.refuse();
    ASSERT_TRUE(waitUntil([this] { return !disconnections().empty(); }, kTimeoutMs));
    EXPECT_EQ(disconnections().front().reason, Reason::NotReached) << mqttLinkStateWords(disconnections().front());
}

// A certificate the authority did not sign is no broker of ours: never
// connected, tried again later, and said why.
TEST_F(MqttTlsTest, AnotherAuthorityIsNotReached)
{
    const auto other = mqtt_test::makeCertificates(broker, "elsewhere");
    ASSERT_TRUE(other);
    startBridge([&](MqttBridge::Settings &settings) { settings.broker.caFile = other->caFile.toStdString(); });
    ASSERT_TRUE(waitUntil([this] { return !disconnections().empty(); }, kTimeoutMs));
    EXPECT_EQ(disconnections().front().reason, Reason::NotReached) << mqttLinkStateWords(disconnections().front());
    // OpenSSL's words for the authority missing.
    const std::string words = mqttLinkStateWords(disconnections().front());
    EXPECT_TRUE(words.starts_with("not reached: the broker's certificate was refused: ")) << words;
    EXPECT_TRUE(words.find("certificate chain") != std::string::npos
                || words.find("issuer certificate") != std::string::npos)
        << words;
    EXPECT_TRUE(std::none_of(states.begin(), states.end(),
                             [](const MqttLinkState &state) { return state.kind == Kind::Connected; }));
}

// A certificate the right authority signed for another host is no broker of
// ours either: the name is checked too, and named as the reason.
TEST_F(MqttTlsNameTest, ACertificateForAnotherHostIsNotReached)
{
    startBridge([this](MqttBridge::Settings &settings) { settings.broker.caFile = caFile.toStdString(); });
    ASSERT_TRUE(waitUntil([this] { return !disconnections().empty(); }, kTimeoutMs));
    EXPECT_EQ(disconnections().front().reason, Reason::NotReached) << mqttLinkStateWords(disconnections().front());
    EXPECT_EQ(mqttLinkStateWords(disconnections().front()),
              "not reached: the broker's certificate was refused: hostname mismatch; trying again in 1 s");
    EXPECT_TRUE(std::none_of(states.begin(), states.end(),
                             [](const MqttLinkState &state) { return state.kind == Kind::Connected; }));
}

// ---- A user and a password --------------------------------------------------------

struct LoginCase : cases::Named
{
    const char *user;
    const char *password;
    bool connects;
};

class MqttLoginTest : public cases::Test<LoginCase, MqttBrokerLinkTest>
{
protected:
    static constexpr const char *kUser = "plant-bridge";
    static constexpr const char *kPassword = "Broker-Secret-42";
};

// The broker takes the right password only; a wrong one is refused by the
// broker with its own code. Neither password is published, recorded or
// written to the audit log.
TEST_P(MqttLoginTest, OnlyTheRightPasswordGetsInAndNoneIsShown)
{
    const QString passwords = broker.folder("passwords");
    ASSERT_TRUE(mqtt_test::run("mosquitto_passwd", {"-b", "-c", passwords, kUser, kPassword}));
    ASSERT_TRUE(broker.start({std::nullopt, passwords})) << broker.log().toStdString();
    QTemporaryDir logs;
    session.setLogFolder(logs.path());

    // The bridge's password from a file of its own, as a service reads it.
    const QString secret = broker.folder("broker-password");
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(GetParam().password) + "\n");
    file.close();
    ASSERT_EQ(::chmod(secret.toLocal8Bit().constData(), 0600), 0);
    const session::SecretFileRead read = session::readSecretFile(secret.toStdString());
    ASSERT_TRUE(read.ok()) << read.error;

    startBridge([&](MqttBridge::Settings &settings) {
        settings.broker.user = GetParam().user;
        settings.broker.password = read.secret;
    });
    if (GetParam().connects) {
        ASSERT_TRUE(waitForState(Kind::Connected)) << mqttLinkStateWords(bridge->client().state());
        Subscriber late(broker, QString(kPrefix) + "/#", {"-u", kUser, "-P", kPassword});
        ASSERT_TRUE(late.waitFor(topic("status"), "online"));
        for (const mqtt_test::Seen &message : late.seen())
            EXPECT_EQ(message.payload.find(GetParam().password), std::string::npos) << message.topic;
    } else {
        ASSERT_TRUE(waitUntil([this] { return !disconnections().empty(); }, kTimeoutMs));
        EXPECT_EQ(disconnections().front().reason, Reason::Refused) << mqttLinkStateWords(disconnections().front());
        EXPECT_TRUE(std::none_of(states.begin(), states.end(),
                                 [](const MqttLinkState &state) { return state.kind == Kind::Connected; }));
    }
    bridge.reset();
    session.setLogFolder({});

    for (const TrafficRecord::Line &line : session.record().lines()) {
        EXPECT_FALSE(TrafficRecord::text(line).contains(GetParam().password)) << line.bytes;
        EXPECT_FALSE(TrafficRecord::text(line).contains(kPassword)) << line.bytes;
    }
    const bool someLineSaysHowTheBrokerWent = std::any_of(
        session.record().lines().begin(), session.record().lines().end(),
        [](const TrafficRecord::Line &line) { return line.kind == TrafficRecord::Kind::Mqtt; });
    EXPECT_TRUE(someLineSaysHowTheBrokerWent);
    QDirIterator files(logs.path(), QDir::Files);
    int logFiles = 0;
    while (files.hasNext()) {
        QFile log(files.next());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray written = log.readAll();
        EXPECT_TRUE(written.contains("  mqtt   broker 127.0.0.1:"));
        EXPECT_FALSE(written.contains(GetParam().password));
        EXPECT_FALSE(written.contains(kPassword));
        ++logFiles;
    }
    EXPECT_EQ(logFiles, 1);
}

INSTANTIATE_TEST_SUITE_P(Logins, MqttLoginTest,
                         testing::Values(LoginCase{{"RightPassword"}, "plant-bridge", "Broker-Secret-42", true},
                                         LoginCase{{"WrongPassword"}, "plant-bridge", "Guessed-Secret-43", false},
                                         LoginCase{{"UnknownUser"}, "someone", "Broker-Secret-42", false}),
                         cases::byName);

} // namespace
