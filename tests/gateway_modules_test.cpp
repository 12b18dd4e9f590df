// The gateway program serving several modules from one file of sections:
// each module on the socket handed over under its own name, its own topics
// on the one broker, its own watch lines; a module that fails or goes
// touches no other.

#include "FakeModule.h"
#include "GatewayProcess.h"
#include "LocalSockets.h"
#include "MqttBroker.h"
#include "Wait.h"

#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace {

const std::string kGateway = GATEWAY_PROGRAM;

using local_sockets::Family;
using local_sockets::State;
using mqtt_test::Subscriber;

// A module's listening socket, handed over under the module's name.
struct ModuleSocket
{
    std::string name;
    local_sockets::Fd socket = local_sockets::boundSocket(Family::IPv4, State::Listening);
    quint16 port() const { return local_sockets::portOf(socket.get()); }
};

class GatewayModulesTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The gateway with a file of these sections, handed the sockets.
    std::unique_ptr<GatewayProcess> start(const std::string &sections, const std::vector<ModuleSocket *> &sockets,
                                          std::vector<std::string> arguments = {"--watch"})
    {
        const std::string config = writeGatewayFile(m_dir, QStringLiteral("modules.conf"),
                                                    QByteArray::fromStdString(sections), 0644);
        arguments.insert(arguments.begin(), {"--config", config});
        GatewayProcess::Start start{std::move(arguments), -1, {}, {}};
        for (const ModuleSocket *socket : sockets)
            start.namedSockets.emplace_back(socket->socket.get(), socket->name);
        return std::make_unique<GatewayProcess>(kGateway, start);
    }

    std::string brokerSection() const
    {
        return "[mqtt]\nbroker=127.0.0.1:" + std::to_string(m_broker.port()) + "\n";
    }

    // The watch lines of one module, as "kind event-or-channel value".
    static QStringList linesOf(GatewayProcess &gateway, const QString &module)
    {
        QStringList lines;
        for (const QJsonObject &line : gateway.watchLines()) {
            if (line.value(u"module").toString() != module)
                continue;
            const QString kind = line.value(u"kind").toString();
            if (line.contains(u"event"))
                lines += kind + u' ' + line.value(u"event").toString();
            else
                lines += QStringLiteral("%1 %2 %3").arg(kind).arg(line.value(u"channel").toInt()).arg(
                    line.value(u"value").toVariant().toString());
        }
        return lines;
    }

    QTemporaryDir m_dir;
    mqtt_test::Broker m_broker;
};

// Two modules in one gateway; one sends what cannot be read and then its
// link dies. The other goes on as if nothing happened: still connected, its
// changes published and watched, no line of its own about the other.
TEST_F(GatewayModulesTest, OneModuleDyingLeavesTheOtherUntouched)
{
    ASSERT_TRUE(m_broker.start());
    Subscriber subscriber(m_broker, QStringLiteral("mirad/#"));
    ModuleSocket hall{"hall"};
    ModuleSocket yard{"yard"};
    // Handed over in the other order than the file's: taken by name.
    auto gateway = start(brokerSection() + "[module.hall]\ninterval=0\n[module.yard]\ninterval=0\n"
                                           "mqtt-prefix=plant/yard\n",
                         {&yard, &hall});

    ASSERT_TRUE(subscriber.waitFor("mirad/hall/status", "online")) << gateway->errorLines().join(u'\n').toStdString();
    FakeModule hallModule;
    FakeModule yardModule;
    ASSERT_TRUE(hallModule.connectTo(hall.port()));
    ASSERT_TRUE(yardModule.connectTo(yard.port()));
    ASSERT_TRUE(hallModule.expect("GET /output?PW=&"));
    ASSERT_TRUE(yardModule.expect("GET /output?PW=&"));
    hallModule.send("input;0001\r");
    yardModule.send("input;0002\r");
    ASSERT_TRUE(subscriber.waitFor("mirad/hall/input/0", "ON"));
    Subscriber yardSubscriber(m_broker, QStringLiteral("plant/yard/#"));
    ASSERT_TRUE(yardSubscriber.waitFor("plant/yard/input/1", "ON"));
    ASSERT_TRUE(yardSubscriber.waitFor("plant/yard/module", "connected"));

    // The hall's module: a reply that cannot be read, then gone.
    hallModule.send("counterA;5\r");
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("module hall: 'A' ist kein")));
    hallModule.leave();
    ASSERT_TRUE(subscriber.waitFor("mirad/hall/module", "disconnected"));

    // The yard's module is still served, and what it says still arrives.
    yardModule.send("input;0003\r");
    ASSERT_TRUE(yardSubscriber.waitFor("plant/yard/input/0", "ON"));
    ASSERT_TRUE(gateway->waitForWatchLine([](const QJsonObject &line) {
        return line.value(u"module").toString() == u"yard" && line.value(u"channel").toInt() == 0;
    }));
    EXPECT_EQ(yardSubscriber.latest().at("plant/yard/module"), "connected");
    EXPECT_EQ(yardSubscriber.count("plant/yard/module"), 1);
    EXPECT_EQ(yardSubscriber.latest().at("plant/yard/status"), "online");
    QStringList yardLines = linesOf(*gateway, QStringLiteral("yard"));
    // The broker's link and the module's come up in either order.
    EXPECT_EQ(yardLines.removeAll(QStringLiteral("mqtt connected")), 1);
    EXPECT_EQ(yardLines,
              (QStringList{QStringLiteral("link listening"), QStringLiteral("link connected"), QStringLiteral("input 0 false"),
                           QStringLiteral("input 1 true"), QStringLiteral("input 2 false"),
                           QStringLiteral("input 3 false"), QStringLiteral("input 4 false"),
                           QStringLiteral("input 5 false"), QStringLiteral("input 6 false"),
                           QStringLiteral("input 7 false"), QStringLiteral("input 8 false"),
                           QStringLiteral("input 9 false"), QStringLiteral("input 10 false"),
                           QStringLiteral("input 11 false"), QStringLiteral("input 0 true")}));
    const QStringList hallLines = linesOf(*gateway, QStringLiteral("hall"));
    EXPECT_TRUE(hallLines.contains(QStringLiteral("link error")));
    EXPECT_EQ(hallLines.back(), QStringLiteral("link disconnected"));
    // On standard error the yard has its broker's line alone.
    EXPECT_EQ(gateway->errorLines().filter(QStringLiteral("module yard: ")),
              QStringList{QStringLiteral("mirad-ascii-gateway: module yard: MQTT broker 127.0.0.1:%1: connected")
                              .arg(m_broker.port())});

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);
    ASSERT_TRUE(subscriber.waitFor("mirad/hall/status", "offline"));
    ASSERT_TRUE(yardSubscriber.waitFor("plant/yard/status", "offline"));
    EXPECT_EQ(yardSubscriber.latest().at("plant/yard/module"), "disconnected");
}

// Each module's status has a last will of its own: the gateway killed, every
// module's P/status turns "offline", not only one.
TEST_F(GatewayModulesTest, KilledEveryModuleGoesOffline)
{
    ASSERT_TRUE(m_broker.start());
    Subscriber subscriber(m_broker, QStringLiteral("mirad/+/status"));
    ModuleSocket hall{"hall"};
    ModuleSocket yard{"yard"};
    auto gateway = start(brokerSection() + "[module.hall]\n[module.yard]\n", {&hall, &yard}, {});
    ASSERT_TRUE(subscriber.waitFor("mirad/hall/status", "online"));
    ASSERT_TRUE(subscriber.waitFor("mirad/yard/status", "online"));

    gateway->signal(SIGKILL);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_TRUE(subscriber.waitFor("mirad/hall/status", "offline"));
    EXPECT_TRUE(subscriber.waitFor("mirad/yard/status", "offline"));
}

// A module whose socket was not handed over is told, and the others are
// served; when no module can be served, the gateway ends with status 1.
TEST_F(GatewayModulesTest, AModuleThatCannotListenLeavesTheOthersServed)
{
    ModuleSocket yard{"yard"};
    auto gateway = start("[module.hall]\n[module.yard]\n", {&yard});
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("module hall: 1 sockets handed over, none named 'hall'")));
    FakeModule module;
    ASSERT_TRUE(module.connectTo(yard.port()));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));
    ASSERT_TRUE(gateway->waitForWatchLine([](const QJsonObject &line) {
        return line.value(u"module").toString() == u"yard" && line.value(u"event").toString() == u"connected";
    }));
    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);

    ModuleSocket other{"other"};
    auto none = start("[module.hall]\n[module.yard]\n", {&other}, {});
    ASSERT_TRUE(none->waitForExit());
    EXPECT_EQ(none->exitCode(), 1);
    EXPECT_EQ(none->errorLines(),
              (QStringList{QStringLiteral("mirad-ascii-gateway: module hall: 1 sockets handed over, none named 'hall'"),
                           QStringLiteral("mirad-ascii-gateway: module yard: 1 sockets handed over, none named 'yard'"),
                           QStringLiteral("mirad-ascii-gateway: no module can be served")}));
}

// A module that sends what cannot be read, again and again, writes the line
// once and then how often it came, not a line each time: the journal keeps
// room for the other modules' lines. The watch lines still tell each.
TEST_F(GatewayModulesTest, AFloodOfTheSameFailureIsFoldedOnStandardError)
{
    constexpr int kFlood = 20;
    ModuleSocket hall{"hall"};
    auto gateway = start("[module.hall]\ninterval=0\n", {&hall});
    FakeModule module;
    ASSERT_TRUE(module.connectTo(hall.port()));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));
    const auto errors = [&] {
        const std::vector<QJsonObject> lines = gateway->watchLines();
        return std::count_if(lines.begin(), lines.end(), [](const QJsonObject &line) { return line.contains(u"error"); });
    };
    // A read's first reply that cannot be read ends that read: one a read.
    for (int n = 1; n <= kFlood; ++n) {
        module.send("counterA;5\r");
        ASSERT_TRUE(waitUntil([&] { return errors() == n; }, GatewayProcess::kTimeoutMs)) << errors();
    }

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    const QString line = QStringLiteral("mirad-ascii-gateway: module hall: 'A' ist kein gültiger Integerwert");
    EXPECT_EQ(gateway->errorLines(),
              (QStringList{line, line + QStringLiteral(" (%1 more times within 10 s)").arg(kFlood - 1)}));
}

// A broker that answers each link and then takes nothing more (it never
// reads, its window small): every module's link is left with bytes it cannot
// send (Home Assistant's configs under a long prefix, megabytes, are more
// than the window and the link's own buffer take). SIGTERM gives the links one deadline
// together, so the gateway ends within it however many modules there are,
// not after one wait per module.
TEST_F(GatewayModulesTest, ABrokerThatTakesNothingHoldsTheStopOnceForAllModules)
{
    local_sockets::Fd listening = local_sockets::boundSocket(Family::IPv4, State::Listening);
    const int window = 1024;
    ASSERT_EQ(::setsockopt(listening.get(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
    const quint16 brokerPort = local_sockets::portOf(listening.get());
    QTcpServer broker;
    ASSERT_TRUE(broker.setSocketDescriptor(listening.release()));
    int answered = 0;
    QObject::connect(&broker, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *link = broker.nextPendingConnection()) {
            QObject::connect(link, &QTcpSocket::readyRead, link, [&answered, link] {
                if (link->property("answered").toBool())
                    return;
                // The CONNACK of the client's protocol level (the byte after
                // the protocol's name): accepted. From then on nothing is read.
                const QByteArray connect = link->property("connect").toByteArray() + link->readAll();
                link->setProperty("connect", connect);
                const qsizetype name = connect.indexOf("MQTT");
                if (name < 0 || connect.size() <= name + 4)
                    return;
                link->setReadBufferSize(1);
                const bool five = connect[name + 4] == 5;
                link->write(five ? QByteArray("\x20\x03\x00\x00\x00", 5) : QByteArray("\x20\x02\x00\x00", 4));
                link->setProperty("answered", true);
                ++answered;
            });
        }
    });

    constexpr int kModules = 8;
    const std::string longName(20000, 'x');
    std::vector<ModuleSocket> sockets(kModules);
    std::vector<ModuleSocket *> handed;
    std::string sections = "[mqtt]\nbroker=127.0.0.1:" + std::to_string(brokerPort) + "\ndiscovery=true\n";
    for (int n = 0; n < kModules; ++n) {
        const std::string name = "m" + std::to_string(n);
        sockets[std::size_t(n)].name = name;
        sections += "[module." + name + "]\ninterval=0\nmqtt-prefix=plant/" + longName + "/" + name + "\n";
        handed.push_back(&sockets[std::size_t(n)]);
    }
    auto gateway = start(sections, handed, {});
    ASSERT_TRUE(waitUntil([&] { return answered == kModules; }, GatewayProcess::kTimeoutMs))
        << gateway->errorLines().join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return gateway->errorLines().filter(QStringLiteral(": connected")).size() == kModules; },
                          GatewayProcess::kTimeoutMs))
        << gateway->errorLines().join(u'\n').toStdString();

    gateway->signal(SIGTERM);
    // One stop bound for all (500 ms), where one for each module is 4 s.
    EXPECT_TRUE(gateway->waitForExit(2000));
    EXPECT_EQ(gateway->exitCode(), 0);
}

} // namespace
