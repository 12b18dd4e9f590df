// The gateway reading its settings file again on SIGHUP, as the service
// manager's reload asks: modules whose settings are as they were go on with
// their links untouched, the others are made anew, and a file with an error
// is refused in one line while everything runs on as it was.

#include "FakeModule.h"
#include "GatewayProcess.h"
#include "LocalSockets.h"
#include "NamedCases.h"
#include "MqttBroker.h"
#include "Wait.h"

#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kGateway = GATEWAY_PROGRAM;

using local_sockets::Family;
using local_sockets::State;

// A module's listening socket, handed over under the module's name.
struct ModuleSocket
{
    std::string name;
    local_sockets::Fd socket = local_sockets::boundSocket(Family::IPv4, State::Listening);
    quint16 port() const { return local_sockets::portOf(socket.get()); }
};

class GatewayReloadTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    void writeSettings(const std::string &sections)
    {
        m_file = writeGatewayFile(m_dir, QStringLiteral("modules.conf"), QByteArray::fromStdString(sections), 0644);
    }

    std::unique_ptr<GatewayProcess> start(const std::vector<ModuleSocket *> &sockets,
                                          std::vector<std::string> arguments = {})
    {
        arguments.insert(arguments.begin(), {"--config", m_file});
        GatewayProcess::Start start{std::move(arguments), -1, {}, {}};
        for (const ModuleSocket *socket : sockets)
            start.namedSockets.emplace_back(socket->socket.get(), socket->name);
        return std::make_unique<GatewayProcess>(kGateway, start);
    }

    // Connects as the module and waits for the gateway's first command.
    static bool serve(FakeModule &module, quint16 port)
    {
        return module.connectTo(port) && module.expect("GET /output?PW=&");
    }

    // The module's link is still the one it was: a command still comes on it.
    static bool stillPolled(FakeModule &module)
    {
        module.takeReceived();
        return waitUntil([&] { return module.received().contains("GET /input?PW=&"); }, GatewayProcess::kTimeoutMs)
               && !module.closedByConsole();
    }

    QTemporaryDir m_dir;
    std::string m_file;
};

// Under the service manager: a changed module is made anew on the socket it
// was handed, its link closed and served again; the unchanged one is polled
// on through the same link.
TEST_F(GatewayReloadTest, OnlyTheModuleWhoseSettingsChangedIsMadeAnew)
{
    ModuleSocket hall{"hall"};
    ModuleSocket yard{"yard"};
    writeSettings("[module.hall]\npoll=inputs\ninterval=20\n[module.yard]\npoll=inputs\ninterval=20\n");
    auto gateway = start({&hall, &yard});
    FakeModule hallModule;
    FakeModule yardModule;
    ASSERT_TRUE(serve(hallModule, hall.port())) << gateway->errorLines().join(u'\n').toStdString();
    ASSERT_TRUE(serve(yardModule, yard.port()));

    writeSettings("[module.hall]\npoll=inputs\ninterval=20\n[module.yard]\npoll=counters\ninterval=20\n");
    gateway->signal(SIGHUP);
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("settings read again from ")))
        << gateway->errorLines().join(u'\n').toStdString();
    EXPECT_TRUE(gateway->errorLines().contains(
        QStringLiteral("mirad-ascii-gateway: settings read again from %1: modules kept 1, made anew 1, stopped 0")
            .arg(QString::fromStdString(m_file))))
        << gateway->errorLines().join(u'\n').toStdString();

    EXPECT_TRUE(yardModule.waitUntilClosed());
    FakeModule yardAgain;
    ASSERT_TRUE(serve(yardAgain, yard.port()));
    yardAgain.takeReceived();
    EXPECT_TRUE(waitUntil([&] { return yardAgain.received().contains("GET /counter?PW=&"); },
                          GatewayProcess::kTimeoutMs));
    EXPECT_TRUE(stillPolled(hallModule));
    EXPECT_TRUE(gateway->isRunning());

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);
}

struct RefusedFile : cases::Named
{
    // The file as it is when SIGHUP comes.
    std::string settings;
    // What the line says after the file's name.
    QString why;
};

using RefusesTheFile = cases::Test<RefusedFile, GatewayReloadTest>;

// A file that cannot be used changes nothing: one line says why, every
// module goes on through the link it had, and a later SIGHUP with a good
// file is taken.
TEST_P(RefusesTheFile, AndRunsOnAsItWas)
{
    ModuleSocket hall{"hall"};
    ModuleSocket yard{"yard"};
    const std::string good = "[module.hall]\npoll=inputs\ninterval=20\n[module.yard]\npoll=inputs\ninterval=20\n";
    writeSettings(good);
    auto gateway = start({&hall, &yard});
    FakeModule hallModule;
    FakeModule yardModule;
    ASSERT_TRUE(serve(hallModule, hall.port())) << gateway->errorLines().join(u'\n').toStdString();
    ASSERT_TRUE(serve(yardModule, yard.port()));

    writeSettings(GetParam().settings);
    gateway->signal(SIGHUP);
    const QString refused =
        QStringLiteral("mirad-ascii-gateway: the settings in %1 are not taken, the gateway runs on as it was: ")
            .arg(QString::fromStdString(m_file));
    ASSERT_TRUE(gateway->waitForErrorLine(refused)) << gateway->errorLines().join(u'\n').toStdString();
    EXPECT_TRUE(gateway->errorLines().join(u'\n').contains(refused + QString::fromStdString(m_file) + GetParam().why))
        << gateway->errorLines().join(u'\n').toStdString();
    EXPECT_TRUE(stillPolled(hallModule));
    EXPECT_TRUE(stillPolled(yardModule));

    writeSettings(good);
    gateway->signal(SIGHUP);
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("modules kept 2, made anew 0, stopped 0")))
        << gateway->errorLines().join(u'\n').toStdString();
    EXPECT_TRUE(stillPolled(hallModule));
    EXPECT_TRUE(stillPolled(yardModule));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusesTheFile,
    testing::Values(RefusedFile{{"AnIntervalThatIsNone"},
                                "[module.hall]\npoll=inputs\ninterval=soon\n[module.yard]\npoll=inputs\n",
                                QStringLiteral(":3: interval 'soon': not an integer")},
                    RefusedFile{{"AnUnknownKey"}, "[module.hall]\ncolour=red\n[module.yard]\n",
                                QStringLiteral(":2: unknown key 'colour'")},
                    RefusedFile{{"ALogFolderThatIsNot"},
                                "[module.hall]\npoll=inputs\ninterval=20\n[module.yard]\npoll=inputs\n"
                                "interval=20\nlog=/nonexistent/folder\n",
                                QStringLiteral(":7: log '/nonexistent/folder': no such folder")}),
    cases::byName);

// Without sockets handed over: a module no longer named stops, a new one
// listens on its port, and one whose port changed moves to it.
TEST_F(GatewayReloadTest, ModulesComeAndGoOnTheirPorts)
{
    const auto freePort = [] { return local_sockets::portOf(local_sockets::boundSocket(Family::IPv4, State::Bound).get()); };
    const quint16 hallPort = freePort();
    const quint16 yardPort = freePort();
    const quint16 gatePort = freePort();
    const auto section = [](const std::string &name, quint16 port) {
        return "[module." + name + "]\nport=" + std::to_string(port) + "\npoll=inputs\ninterval=20\n";
    };
    writeSettings(section("hall", hallPort) + section("yard", yardPort));
    auto gateway = start({});
    FakeModule hallModule;
    FakeModule yardModule;
    // Listening on ports of its own: connected to once it says so.
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("module yard: listening on port")));
    ASSERT_TRUE(serve(hallModule, hallPort)) << gateway->errorLines().join(u'\n').toStdString();
    ASSERT_TRUE(serve(yardModule, yardPort));

    writeSettings(section("hall", hallPort) + section("gate", gatePort));
    gateway->signal(SIGHUP);
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("modules kept 1, made anew 1, stopped 1")))
        << gateway->errorLines().join(u'\n').toStdString();
    EXPECT_TRUE(yardModule.waitUntilClosed());
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("module gate: listening on port")));
    FakeModule gateModule;
    EXPECT_TRUE(serve(gateModule, gatePort));
    EXPECT_TRUE(stillPolled(hallModule));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, yardPort);
    ASSERT_TRUE(waitUntil([&] { return probe.state() != QAbstractSocket::ConnectingState
                                       && probe.state() != QAbstractSocket::HostLookupState; },
                          GatewayProcess::kTimeoutMs));
    EXPECT_NE(probe.state(), QAbstractSocket::ConnectedState) << "the module no longer named still listens";
}

// With a broker: the module kept keeps its broker link (no second
// "connected"), the one made anew says goodbye and comes again; a broker
// changed makes every module anew.
TEST_F(GatewayReloadTest, AKeptModuleKeepsItsBrokerLink)
{
    mqtt_test::Broker broker;
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    ModuleSocket hall{"hall"};
    ModuleSocket yard{"yard"};
    const std::string mqtt = "[mqtt]\nbroker=127.0.0.1:" + std::to_string(broker.port()) + "\n";
    writeSettings(mqtt + "[module.hall]\npoll=inputs\ninterval=20\n[module.yard]\npoll=inputs\ninterval=20\n");
    auto gateway = start({&hall, &yard});
    const auto connectedLines = [&](const char *module) {
        return gateway->errorLines().filter(QStringLiteral("module %1: MQTT broker ").arg(QLatin1String(module)))
            .filter(QStringLiteral(": connected"))
            .size();
    };
    ASSERT_TRUE(waitUntil([&] { return connectedLines("hall") == 1 && connectedLines("yard") == 1; },
                          GatewayProcess::kTimeoutMs))
        << gateway->errorLines().join(u'\n').toStdString();
    mqtt_test::Subscriber subscriber(broker, QStringLiteral("#"));
    ASSERT_TRUE(subscriber.waitFor(mqtt_test::defaultPrefix("yard") + "/status", "online"));

    writeSettings(mqtt + "[module.hall]\npoll=inputs\ninterval=20\n[module.yard]\npoll=counters\ninterval=20\n");
    gateway->signal(SIGHUP);
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("modules kept 1, made anew 1, stopped 0")))
        << gateway->errorLines().join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return connectedLines("yard") == 2; }, GatewayProcess::kTimeoutMs))
        << gateway->errorLines().join(u'\n').toStdString();
    const auto statuses = [&](const char *module) {
        std::vector<std::string> payloads;
        for (const mqtt_test::Seen &message : subscriber.seen())
            if (message.topic == mqtt_test::defaultPrefix(module) + "/status")
                payloads.push_back(message.payload);
        return payloads;
    };
    // The first "online" came before the reload: wait for what the module
    // made anew says after it, its goodbye and its "online" again.
    EXPECT_TRUE(waitUntil([&] { return statuses("yard").size() >= 3; }, GatewayProcess::kTimeoutMs));
    EXPECT_EQ(statuses("yard"), (std::vector<std::string>{"online", "offline", "online"}));
    EXPECT_EQ(statuses("hall"), (std::vector<std::string>{"online"}));
    EXPECT_EQ(connectedLines("hall"), 1) << gateway->errorLines().join(u'\n').toStdString();
}

// The Modbus face answers from the module made anew, not from the one
// that went: a read after the reload sees the new module's link.
TEST_F(GatewayReloadTest, TheModbusFaceAnswersFromTheModuleMadeAnew)
{
    ModuleSocket hall{"module"};
    ModuleSocket modbus{"modbus"};
    writeSettings("poll=inputs\ninterval=20\n");
    auto gateway = start({&hall, &modbus});
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("Modbus: listening on port")))
        << gateway->errorLines().join(u'\n').toStdString();
    // Discrete input 12: whether the module is connected.
    const auto connected = [&] {
        QProcess mbpoll;
        mbpoll.start(QStringLiteral(MBPOLL_PROGRAM),
                     {"-m", "tcp", "-p", QString::number(modbus.port()), "-0", "-1", "-o", "2", "-t", "1", "-r",
                      "12", "127.0.0.1"});
        EXPECT_TRUE(waitUntil([&] { return mbpoll.state() == QProcess::NotRunning; }, GatewayProcess::kTimeoutMs));
        const QByteArray output = mbpoll.readAllStandardOutput();
        return output.contains("[12]: \t1") ? 1 : output.contains("[12]: \t0") ? 0 : -1;
    };
    FakeModule module;
    ASSERT_TRUE(serve(module, hall.port()));
    EXPECT_EQ(connected(), 1);

    writeSettings("poll=counters\ninterval=20\n");
    gateway->signal(SIGHUP);
    ASSERT_TRUE(gateway->waitForErrorLine(QStringLiteral("modules kept 0, made anew 1, stopped 0")))
        << gateway->errorLines().join(u'\n').toStdString();
    ASSERT_TRUE(module.waitUntilClosed());
    EXPECT_EQ(connected(), 0);
    FakeModule again;
    ASSERT_TRUE(serve(again, hall.port()));
    EXPECT_EQ(connected(), 1);
    EXPECT_TRUE(gateway->isRunning());
}

} // namespace
