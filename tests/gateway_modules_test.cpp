// The gateway program serving several modules from one file of sections:
// each module on the socket handed over under its own name, its own topics
// on the one broker, its own watch lines; a module that fails or goes
// touches no other.

#include "FakeModule.h"
#include "GatewayProcess.h"
#include "LocalSockets.h"
#include "MqttBroker.h"
#include "QtPrinters.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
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
    // Its section's port= line: the port the socket unit would listen on.
    std::string portLine() const { return "port=" + std::to_string(port()) + "\n"; }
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
    Subscriber subscriber(m_broker, QStringLiteral("#"));
    ModuleSocket hall{"hall"};
    ModuleSocket yard{"yard"};
    // Handed over in the other order than the file's: taken by name.
    auto gateway = start(brokerSection() + "[module.hall]\n" + hall.portLine() + "interval=0\n[module.yard]\n"
                             + yard.portLine() + "interval=0\nmqtt-prefix=plant/yard\n",
                         {&yard, &hall});

    ASSERT_TRUE(subscriber.waitFor(mqtt_test::defaultPrefix("hall") + "/status", "online")) << gateway->errorLines().join(u'\n').toStdString();
    FakeModule hallModule;
    FakeModule yardModule;
    ASSERT_TRUE(hallModule.connectTo(hall.port()));
    ASSERT_TRUE(yardModule.connectTo(yard.port()));
    ASSERT_TRUE(hallModule.expect("GET /output?PW=&"));
    ASSERT_TRUE(yardModule.expect("GET /output?PW=&"));
    hallModule.send("input;0001\r");
    yardModule.send("input;0002\r");
    ASSERT_TRUE(subscriber.waitFor(mqtt_test::defaultPrefix("hall") + "/input/0", "ON"));
    Subscriber yardSubscriber(m_broker, QStringLiteral("plant/yard/#"));
    ASSERT_TRUE(yardSubscriber.waitFor("plant/yard/input/1", "ON"));
    ASSERT_TRUE(yardSubscriber.waitFor("plant/yard/module", "connected"));

    // The hall's module: a reply that cannot be read, then gone.
    hallModule.send("counterA;5\r");
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("module hall: 'A' ist kein")));
    hallModule.leave();
    ASSERT_TRUE(subscriber.waitFor(mqtt_test::defaultPrefix("hall") + "/module", "disconnected"));

    // The yard's module is still served, and what it says still arrives.
    yardModule.send("input;0003\r");
    ASSERT_TRUE(yardSubscriber.waitFor("plant/yard/input/0", "ON"));
    // The line of input 0 now on: the one of it off came with the first reply.
    ASSERT_TRUE(gateway->waitForWatchLine([](const QJsonObject &line) {
        return line.value(u"module").toString() == u"yard" && line.value(u"kind").toString() == u"input"
               && line.value(u"channel").toInt() == 0 && line.value(u"value").toBool();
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
    EXPECT_EQ(gateway->problemLines().filter(QStringLiteral("module yard: ")),
              QStringList{QStringLiteral("mirad-ascii-gateway: module yard: MQTT broker 127.0.0.1:%1: connected")
                              .arg(m_broker.port())});

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);
    ASSERT_TRUE(subscriber.waitFor(mqtt_test::defaultPrefix("hall") + "/status", "offline"));
    ASSERT_TRUE(yardSubscriber.waitFor("plant/yard/status", "offline"));
    EXPECT_EQ(yardSubscriber.latest().at("plant/yard/module"), "disconnected");
}

// Each module's status has a last will of its own: the gateway killed, every
// module's P/status turns "offline", not only one.
TEST_F(GatewayModulesTest, KilledEveryModuleGoesOffline)
{
    ASSERT_TRUE(m_broker.start());
    Subscriber subscriber(m_broker, QString::fromStdString(mqtt_test::defaultPrefix("+") + "/status"));
    ModuleSocket hall{"hall"};
    ModuleSocket yard{"yard"};
    auto gateway = start(brokerSection() + "[module.hall]\n" + hall.portLine() + "[module.yard]\n" + yard.portLine(),
                         {&hall, &yard}, {});
    ASSERT_TRUE(subscriber.waitFor(mqtt_test::defaultPrefix("hall") + "/status", "online"));
    ASSERT_TRUE(subscriber.waitFor(mqtt_test::defaultPrefix("yard") + "/status", "online"));

    gateway->signal(SIGKILL);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_TRUE(subscriber.waitFor(mqtt_test::defaultPrefix("hall") + "/status", "offline"));
    EXPECT_TRUE(subscriber.waitFor(mqtt_test::defaultPrefix("yard") + "/status", "offline"));
}

// A module whose socket was not handed over is told, and the others are
// served; when no module can be served, the gateway ends with status 1.
TEST_F(GatewayModulesTest, AModuleThatCannotListenLeavesTheOthersServed)
{
    ModuleSocket yard{"yard"};
    // Two modules name two ports, though with sockets handed over neither is used.
    const std::string sections = "[module.hall]\nport=5020\n[module.yard]\nport=5021\n";
    auto gateway = start(sections, {&yard});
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
    auto none = start(sections, {&other}, {});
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
    const QString text = QStringLiteral("'A' ist kein gültiger Integerwert");
    EXPECT_EQ(gateway->problemLines(),
              (QStringList{QStringLiteral("mirad-ascii-gateway: module hall: ") + text,
                           QStringLiteral("mirad-ascii-gateway: module hall: %1 more errors within 10 s, the last: ")
                                   .arg(kFlood - 1)
                               + text}));
}

// A journal or a terminal that stops reading standard error holds nothing:
// hundreds of modules that cannot be served each write their line, far
// more than the pipe takes, and the module that is served is still polled;
// SIGTERM ends the gateway while nobody reads.
TEST_F(GatewayModulesTest, AStalledStandardErrorHoldsNeitherPollingNorTheStop)
{
    // Each line is some 170 bytes: 500 of them are more than a pipe holds.
    constexpr int kUnserved = 500;
    ModuleSocket hall{"hall"};
    std::string sections = "[module.hall]\ninterval=10\npoll=inputs\n";
    for (int n = 0; n < kUnserved; ++n)
        sections += "[module.a-module-whose-socket-was-not-handed-over-" + std::to_string(n) + "]\nport="
                    + std::to_string(20000 + n) + "\n";
    const std::string config = writeGatewayFile(m_dir, QStringLiteral("modules.conf"),
                                                QByteArray::fromStdString(sections), 0644);
    GatewayProcess::Start start{{"--config", config}, -1, {}, {{hall.socket.get(), hall.name}}};
    GatewayProcess gateway(kGateway, start);
    gateway.holdError(true);
    FakeModule module;
    ASSERT_TRUE(module.connectTo(hall.port()));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));
    for (int poll = 0; poll < 5; ++poll)
        ASSERT_TRUE(module.expect("GET /input?PW=&")) << "poll " << poll;

    gateway.signal(SIGTERM);
    ASSERT_TRUE(gateway.waitForExit()) << "not ended while nobody reads standard error";
    EXPECT_EQ(gateway.exitCode(), 0) << "ended by signal " << gateway.endingSignal();
    gateway.holdError(false);
    EXPECT_GE(gateway.errorLines().size(), 300) << "fewer lines than the pipe held";
}

// Two letters that are no channel number, the n-th pair: "GA", "HA", ...
// (an X would begin a hexadecimal one).
QByteArray unreadableIndex(int n)
{
    return QByteArray(1, char('G' + n % 16)) + char('A' + n / 16 % 26);
}

// The flood of a hostile module, each text another (counterGA;1 CR,
// counterHA;1 CR, ...), the first with bytes that would steer a terminal:
// summed up all the same, two lines on standard error and two error lines
// in its audit log, its bytes escaped; the other module's lines go on
// untouched meanwhile.
TEST_F(GatewayModulesTest, AFloodOfVaryingFailuresIsSummedAndTheOtherModuleGoesOn)
{
    constexpr int kFlood = 300;
    ModuleSocket hall{"hall"};
    ModuleSocket yard{"yard"};
    const std::string log = m_dir.path().toStdString();
    auto gateway = start("[module.hall]\ninterval=0\nlog=" + log + "\n[module.yard]\ninterval=0\n", {&hall, &yard});
    FakeModule flooding;
    FakeModule other;
    ASSERT_TRUE(flooding.connectTo(hall.port()));
    ASSERT_TRUE(other.connectTo(yard.port()));
    ASSERT_TRUE(flooding.expect("GET /output?PW=&"));
    ASSERT_TRUE(other.expect("GET /output?PW=&"));
    const auto errors = [&] { return linesOf(*gateway, QStringLiteral("hall")).count(QStringLiteral("link error")); };
    for (int n = 0; n < kFlood; ++n) {
        const QByteArray index = n == 0 ? QByteArray("\x9b\xc2") : unreadableIndex(n);
        flooding.send("counter" + index + ";1\r");
        ASSERT_TRUE(waitUntil([&] { return errors() == n + 1; }, GatewayProcess::kTimeoutMs)) << errors();
        // The other module meanwhile.
        if (n == 50 || n == 150)
            other.send(n == 50 ? "input;0001\r" : "input;0002\r");
    }
    ASSERT_TRUE(waitUntil([&] { return linesOf(*gateway, QStringLiteral("yard")).contains(QStringLiteral("input 1 true")); },
                          GatewayProcess::kTimeoutMs));
    EXPECT_EQ(linesOf(*gateway, QStringLiteral("yard")).filter(QStringLiteral("input")).size(), 12 + 2);

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    const QString prefix = QStringLiteral("mirad-ascii-gateway: module hall: ");
    const QString last = QStringLiteral("'%1' ist kein gültiger Integerwert").arg(QLatin1String(unreadableIndex(kFlood - 1)));
    EXPECT_EQ(gateway->problemLines(),
              (QStringList{prefix + QStringLiteral("'\\x9B\\xC2' ist kein gültiger Integerwert"),
                           prefix + QStringLiteral("%1 more errors within 10 s, the last: ").arg(kFlood - 1) + last}));
    QByteArray audit;
    for (const QString &name : QDir(m_dir.path()).entryList({QStringLiteral("mirad-ascii-server-*.log")}, QDir::Files)) {
        QFile file(QDir(m_dir.path()).filePath(name));
        if (file.open(QIODevice::ReadOnly))
            audit += file.readAll();
    }
    const QList<QByteArray> auditLines = audit.split('\n');
    EXPECT_EQ(std::count_if(auditLines.begin(), auditLines.end(), [](const QByteArray &line) { return line.contains("  error  "); }),
              2)
        << audit.toStdString();
    EXPECT_EQ(audit.count("recv   counter"), kFlood);
}

// Each module says where it listens, one line, so that the journal shows
// the gateway is up; modules that share a log folder (a service's sandbox
// leaves one writable) share the day's file, and each line names its module.
TEST_F(GatewayModulesTest, EachModuleSaysWhereItListensAndNamesItselfInTheSharedLog)
{
    ModuleSocket hall{"hall"};
    ModuleSocket yard{"yard"};
    const std::string log = m_dir.path().toStdString();
    auto gateway = start("[module.hall]\nlog=" + log + "\n[module.yard]\nlog=" + log + "\nmodule-address=127.0.0.1\n",
                         {&hall, &yard}, {});
    const QString hallListens = QStringLiteral("mirad-ascii-gateway: module hall: listening on port %1, a module may "
                                               "connect from any address")
                                    .arg(hall.port());
    const QString yardListens = QStringLiteral("mirad-ascii-gateway: module yard: listening on port %1, only a module "
                                               "from 127.0.0.1 is served")
                                    .arg(yard.port());
    ASSERT_TRUE(waitUntil([&] { return gateway->errorLines().size() >= 2; }, GatewayProcess::kTimeoutMs))
        << gateway->errorLines().join(u'\n').toStdString();
    EXPECT_EQ(gateway->errorLines(), (QStringList{hallListens, yardListens}));

    for (const quint16 port : {hall.port(), yard.port()}) {
        FakeModule module;
        ASSERT_TRUE(module.connectTo(port));
        ASSERT_TRUE(module.expect("GET /output?PW=&"));
        module.leave();
    }
    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);

    const QDir folder(m_dir.path());
    const QStringList days = folder.entryList({QStringLiteral("mirad-ascii-server-*.log")}, QDir::Files);
    ASSERT_EQ(days.size(), 1) << days.join(u' ').toStdString();
    QFile day(folder.filePath(days.front()));
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    QStringList connected;
    for (const QByteArray &line : day.readAll().split('\n')) {
        // The time, then the module, the kind and the text.
        const QStringList fields = QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
        if (line.contains("module connected from"))
            connected += fields.mid(1).join(u' ');
    }
    connected.sort();
    EXPECT_EQ(connected, (QStringList{QStringLiteral("hall link module connected from 127.0.0.1"),
                                      QStringLiteral("yard link module connected from 127.0.0.1")}));
}

// Of a file of modules, one whose port another program holds is told once
// and tried again until the port is free; the others are served meanwhile.
TEST_F(GatewayModulesTest, ABusyPortIsTriedAgainWhileTheOthersServe)
{
    local_sockets::Fd holder = local_sockets::boundSocket(Family::IPv4, State::Listening);
    const quint16 busy = local_sockets::portOf(holder.get());
    // A port free a moment ago: the settings take no port 0.
    const quint16 yardPort = local_sockets::portOf(local_sockets::boundSocket(Family::IPv4, State::Listening).get());
    auto gateway = start("[module.hall]\nport=" + std::to_string(busy) + "\n[module.yard]\nport="
                             + std::to_string(yardPort) + "\n",
                         {}, {});
    const QString busyLine = QStringLiteral("mirad-ascii-gateway: module hall: Windows-Socket-Fehler: Address already in "
                                            "use (98), auf API 'bind' (port %1); tried again from time to time until "
                                            "it is free")
                                 .arg(busy);
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("module yard: listening on port %1,").arg(yardPort)))
        << gateway->errorLines().join(u'\n').toStdString();
    EXPECT_EQ(gateway->errorLines().filter(QStringLiteral("module hall: ")), QStringList{busyLine});
    FakeModule yardModule;
    ASSERT_TRUE(yardModule.connectTo(yardPort));
    ASSERT_TRUE(yardModule.expect("GET /output?PW=&"));

    holder = local_sockets::Fd{};
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("module hall: listening on port %1,").arg(busy)))
        << gateway->errorLines().join(u'\n').toStdString();
    FakeModule hallModule;
    ASSERT_TRUE(hallModule.connectTo(busy));
    ASSERT_TRUE(hallModule.expect("GET /output?PW=&"));
    // Told once, however often it was tried.
    EXPECT_EQ(gateway->errorLines().filter(QStringLiteral("module hall: ")).size(), 2);

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);
}

// A socket handed over that no module takes: the service manager keeps it
// listening, so its clients are taken and closed at once rather than left
// waiting, and summed up as refused clients are.
TEST_F(GatewayModulesTest, AHandedSocketNoModuleTakesClosesItsClients)
{
    ModuleSocket hall{"hall"};
    ModuleSocket spare{"spare"};
    auto gateway = start("[module.hall]\n", {&hall, &spare}, {});
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("module hall: listening on port")));
    for (int n = 0; n < 3; ++n) {
        FakeModule client;
        ASSERT_TRUE(client.connectTo(spare.port()));
        EXPECT_TRUE(client.waitUntilClosed()) << "client " << n;
    }
    // The module's own socket is served as ever.
    FakeModule module;
    ASSERT_TRUE(module.connectTo(hall.port()));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);
    EXPECT_EQ(gateway->problemLines(),
              (QStringList{QStringLiteral("mirad-ascii-gateway: socket 'spare' is no module's: client from 127.0.0.1 closed"),
                           QStringLiteral("mirad-ascii-gateway: socket 'spare' is no module's: 2 clients from "
                                          "127.0.0.1 closed")}));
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

// One client id for the broker: each module's link logs in with its own,
// the module's name after the id, so that neither pushes the other off, and
// both stay connected.
TEST_F(GatewayModulesTest, EachModulesLinkLogsInWithTheClientIdAndItsName)
{
    ASSERT_TRUE(m_broker.start());
    ModuleSocket hall{"hall"};
    ModuleSocket yard{"yard"};
    auto gateway = start(brokerSection() + "client-id=plant-gateway\n[module.hall]\n" + hall.portLine()
                             + "interval=0\n[module.yard]\n" + yard.portLine() + "interval=0\n",
                         {&hall, &yard}, {});
    const auto loggedIn = [&](const char *id) {
        return m_broker.log().contains(QByteArray(" as ") + id + " (");
    };
    ASSERT_TRUE(waitUntil([&] { return loggedIn("plant-gateway/hall") && loggedIn("plant-gateway/yard"); },
                          GatewayProcess::kTimeoutMs))
        << m_broker.log().toStdString() << gateway->errorLines().join(u'\n').toStdString();
    Subscriber subscriber(m_broker, QStringLiteral("#"));
    ASSERT_TRUE(subscriber.waitFor(mqtt_test::defaultPrefix("hall") + "/status", "online"));
    ASSERT_TRUE(subscriber.waitFor(mqtt_test::defaultPrefix("yard") + "/status", "online"));
    EXPECT_EQ(gateway->errorLines().filter(QStringLiteral("disconnected")).size(), 0)
        << gateway->errorLines().join(u'\n').toStdString();

    gateway->signal(SIGTERM);
    EXPECT_TRUE(gateway->waitForExit(GatewayProcess::kTimeoutMs));
}

} // namespace
