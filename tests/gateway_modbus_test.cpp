// The gateway's Modbus TCP face, met by Debian's own Modbus clients (mbpoll
// and pymodbus) and by a raw socket for what they never send: the module's
// tables, 0B while nothing is known, writes refused and taken, clients not
// on the list, two modules by unit id, frames malformed or cut in pieces.

#include "FakeModule.h"
#include "GatewayProcess.h"
#include "LocalSockets.h"
#include "QtPrinters.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace {

const std::string kGateway = GATEWAY_PROGRAM;
constexpr int kClientTimeoutMs = 10000;

using local_sockets::Family;
using local_sockets::State;

// The module's replies the tests tell: outputs 0 and 9 on, inputs 1 and 11
// on, counter N holding N * 65537, counter 11 the largest 32-bit value.
const QByteArray kOutputs = "output;0201\r";
const QByteArray kInputs = "input;0802\r";
const QByteArray kCounters = "counter;0;65537;131074;196611;262148;327685;393222;458759;524296;589833;655370;"
                             "4294967295\r";

struct ClientRun
{
    int exitCode = -1;
    QString output;
    QString error;
};

// A client program run to its end, the test's event loop turning meanwhile.
ClientRun run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, kClientTimeoutMs))
        << program.toStdString() << " did not end";
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// mbpoll's values, "[N]: \tV" a line, as "N=V" joined by blanks.
QString valuesOf(const QString &output)
{
    static const QRegularExpression line(QStringLiteral("^\\[(\\d+)\\]:\\s+(\\S+)$"),
                                         QRegularExpression::MultilineOption);
    QStringList values;
    for (auto match = line.globalMatch(output); match.hasNext();) {
        const auto m = match.next();
        values += m.captured(1) + u'=' + m.captured(2);
    }
    return values.join(u' ');
}

class GatewayModbusTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // One module, both its socket and the Modbus one handed over as the
    // socket units hand them.
    std::unique_ptr<GatewayProcess> start(const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> arguments{"--interval", "0", "--watch"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        GatewayProcess::Start start{arguments, -1, {}, {}, {}};
        start.namedSockets = {{m_moduleSocket.get(), "module"}, {m_modbusSocket.get(), "modbus"}};
        auto gateway = std::make_unique<GatewayProcess>(kGateway, start);
        EXPECT_TRUE(gateway->waitForErrorLine(QStringLiteral("Modbus: listening on port")))
            << gateway->errorLines().join(u'\n').toStdString();
        return gateway;
    }

    quint16 modulePort() const { return local_sockets::portOf(m_moduleSocket.get()); }
    quint16 modbusPort() const { return local_sockets::portOf(m_modbusSocket.get()); }

    // The module connects and tells every channel; true once the gateway
    // has taken the last of it.
    static bool tellEverything(FakeModule &module, GatewayProcess &gateway, quint16 port,
                               const QString &name = {})
    {
        if (!module.connectTo(port) || !module.expect("GET /output?PW=&"))
            return false;
        module.send(kOutputs + kInputs + kCounters);
        return gateway.waitForWatchLine([&](const QJsonObject &line) {
            return line.value(u"module").toString() == name && line.value(u"kind").toString() == u"counter"
                   && line.value(u"channel").toInt() == 11;
        });
    }

    // mbpoll once against the gateway: PDU addressing, one poll.
    ClientRun mbpoll(const QStringList &arguments, quint16 port = 0)
    {
        QStringList all{QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"),
                        QString::number(port ? port : modbusPort()), QStringLiteral("-0"), QStringLiteral("-1"),
                        QStringLiteral("-o"), QStringLiteral("2")};
        all += arguments;
        all.insert(all.size(), QStringLiteral("127.0.0.1"));
        return run(QStringLiteral(MBPOLL_PROGRAM), all);
    }
    // mbpoll writing these values after the host.
    ClientRun mbpollWrite(const QStringList &arguments, const QStringList &values)
    {
        QStringList all{QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"),
                        QString::number(modbusPort()), QStringLiteral("-0"), QStringLiteral("-1"),
                        QStringLiteral("-o"), QStringLiteral("2")};
        all += arguments;
        all += QStringLiteral("127.0.0.1");
        all += values;
        return run(QStringLiteral(MBPOLL_PROGRAM), all);
    }
    // A pymodbus script with `client` connected to the gateway.
    ClientRun pymodbus(const QString &script)
    {
        const QString program = QStringLiteral("from pymodbus.client import ModbusTcpClient\n"
                                               "client = ModbusTcpClient('127.0.0.1', port=%1, timeout=2)\n"
                                               "assert client.connect()\n")
                                    .arg(modbusPort())
                                + script;
        return run(QStringLiteral(PYTHON_PROGRAM), {QStringLiteral("-c"), program});
    }

    QTemporaryDir m_dir;
    local_sockets::Fd m_moduleSocket = local_sockets::boundSocket(Family::IPv4, State::Listening);
    local_sockets::Fd m_modbusSocket = local_sockets::boundSocket(Family::IPv4, State::Listening);
};

struct ReadCase
{
    const char *name;
    QStringList arguments;
    QString values;
};

// Each table as mbpoll reads it from a module that has told everything.
TEST_F(GatewayModbusTest, EachTableReadsWhatTheModuleTold)
{
    auto gateway = start();
    FakeModule module;
    ASSERT_TRUE(tellEverything(module, *gateway, modulePort()));
    const ReadCase cases[] = {
        {"coils 0-11 (outputs)", {"-t", "0", "-r", "0", "-c", "12"},
         "0=1 1=0 2=0 3=0 4=0 5=0 6=0 7=0 8=0 9=1 10=0 11=0"},
        {"discrete inputs 0-12 (inputs, connected)", {"-t", "1", "-r", "0", "-c", "13"},
         "0=0 1=1 2=0 3=0 4=0 5=0 6=0 7=0 8=0 9=0 10=0 11=1 12=1"},
        {"input registers 0-23 as 32-bit counters, high word first", {"-t", "3:int", "-B", "-r", "0", "-c", "12"},
         "0=0 2=65537 4=131074 6=196611 8=262148 10=327685 12=393222 14=458759 16=524296 18=589833 "
         "20=655370 22=-1"},
        {"holding registers of counters 10 and 11, words", {"-t", "4:hex", "-r", "20", "-c", "4"},
         "20=0x000A 21=0x000A 22=0xFFFF 23=0xFFFF"},
        {"input registers 2-3, words", {"-t", "3", "-r", "2", "-c", "2"}, "2=1 3=1"},
        {"unit 0", {"-a", "0", "-t", "1", "-r", "11", "-c", "2"}, "11=1 12=1"},
        {"unit 255", {"-a", "255", "-t", "0", "-r", "9", "-c", "1"}, "9=1"},
    };
    for (const ReadCase &c : cases) {
        const ClientRun read = mbpoll(c.arguments);
        EXPECT_EQ(read.exitCode, 0) << c.name << ": " << read.error.toStdString();
        EXPECT_EQ(valuesOf(read.output), c.values) << c.name;
    }
    // The same through pymodbus.
    const ClientRun python = pymodbus(QStringLiteral(
        "print(client.read_coils(0, 12, slave=1).bits[:12])\n"
        "print(client.read_discrete_inputs(0, 13, slave=1).bits[:13])\n"
        "print(client.read_input_registers(22, 2, slave=1).registers)\n"
        "print(client.read_holding_registers(2, 2, slave=1).registers)\n"));
    EXPECT_EQ(python.exitCode, 0) << python.error.toStdString();
    EXPECT_EQ(python.output,
              QStringLiteral("[True, False, False, False, False, False, False, False, False, True, False, False]\n"
                             "[False, True, False, False, False, False, False, False, False, False, False, True, True]\n"
                             "[65535, 65535]\n"
                             "[1, 1]\n"));
}

// Nothing is known before the first reply and after the module leaves: 0B,
// never a stale value; discrete input 12 says whether it is connected.
TEST_F(GatewayModbusTest, NothingKnownIsExceptionTargetFailedBeforeTheFirstReplyAndAfterTheModuleLeaves)
{
    auto gateway = start();
    const auto expectNothingKnown = [this](const char *when) {
        for (const char *table : {"0", "1", "3", "4"}) {
            const ClientRun read = mbpoll({"-t", table, "-r", "0", "-c", "2"});
            EXPECT_NE(read.exitCode, 0) << when << ", table " << table;
            EXPECT_TRUE(read.error.contains(u"Target device failed to respond"))
                << when << ", table " << table << ": " << read.error.toStdString();
        }
    };
    expectNothingKnown("no module");
    EXPECT_EQ(valuesOf(mbpoll({"-t", "1", "-r", "12", "-c", "1"}).output), QStringLiteral("12=0"));

    FakeModule module;
    ASSERT_TRUE(module.connectTo(modulePort()));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));
    ASSERT_TRUE(gateway->waitForWatchLine([](const QJsonObject &line) {
        return line.value(u"event").toString() == u"connected";
    }));
    expectNothingKnown("connected, no reply yet");
    EXPECT_EQ(valuesOf(mbpoll({"-t", "1", "-r", "12", "-c", "1"}).output), QStringLiteral("12=1"));

    module.send(kOutputs + kInputs + kCounters);
    ASSERT_TRUE(gateway->waitForWatchLine([](const QJsonObject &line) {
        return line.value(u"kind").toString() == u"counter" && line.value(u"channel").toInt() == 11;
    }));
    EXPECT_EQ(valuesOf(mbpoll({"-t", "0", "-r", "0", "-c", "1"}).output), QStringLiteral("0=1"));

    module.leave();
    ASSERT_TRUE(gateway->waitForWatchLine([](const QJsonObject &line) {
        return line.value(u"event").toString() == u"disconnected";
    }));
    expectNothingKnown("module gone");
    EXPECT_EQ(valuesOf(mbpoll({"-t", "1", "-r", "12", "-c", "1"}).output), QStringLiteral("12=0"));
}

// Without --modbus-writes every write is a function this server lacks, and
// nothing reaches the module.
TEST_F(GatewayModbusTest, WritesAreRefusedUnlessTaken)
{
    auto gateway = start();
    FakeModule module;
    ASSERT_TRUE(tellEverything(module, *gateway, modulePort()));
    const ClientRun coil = mbpollWrite({"-t", "0", "-r", "3"}, {"1"});
    EXPECT_NE(coil.exitCode, 0);
    EXPECT_TRUE(coil.error.contains(u"Illegal function")) << coil.error.toStdString();
    const ClientRun python = pymodbus(QStringLiteral("print(client.write_coils(0, [True, True], slave=1))\n"
                                                     "print(client.write_register(4, 0, slave=1))\n"
                                                     "print(client.write_registers(4, [0, 0], slave=1))\n"));
    EXPECT_EQ(python.output.count(u"IllegalFunction"), 3) << python.output.toStdString();
    // A reply taken after them: anything sent for them came before it.
    module.send("input;0000\r");
    ASSERT_TRUE(gateway->waitForWatchLine([](const QJsonObject &line) {
        return line.value(u"kind").toString() == u"input" && line.value(u"channel").toInt() == 1
               && !line.value(u"value").toBool();
    }));
    EXPECT_EQ(module.takeReceived(), QByteArray());
}

// With --modbus-writes each write is the module's command, answered once
// it has gone out; what reads return follows the module's reply.
TEST_F(GatewayModbusTest, TakenWritesGoToTheModuleAsItsCommands)
{
    auto gateway = start({"--modbus-writes", "--log", m_dir.path().toStdString()});
    FakeModule module;
    ASSERT_TRUE(tellEverything(module, *gateway, modulePort()));
    const struct
    {
        const char *name;
        QStringList arguments;
        QStringList values;
        QByteArray command;
    } cases[] = {
        {"coil 3 on (5)", {"-t", "0", "-r", "3"}, {"1"}, "GET /outputaccess?PW=&Mask=0008&State=0008&"},
        {"coil 0 off (5)", {"-t", "0", "-r", "0"}, {"0"}, "GET /outputaccess?PW=&Mask=0001&State=0000&"},
        {"coils 10-11 (15)", {"-t", "0", "-r", "10"}, {"1", "0"},
         "GET /outputaccess?PW=&Mask=0400&State=0400&GET /outputaccess?PW=&Mask=0800&State=0000&"},
        {"counter 2 cleared (16)", {"-t", "4", "-r", "4"}, {"0", "0"}, "GET /counterclear2?PW=&"},
    };
    for (const auto &c : cases) {
        const ClientRun write = mbpollWrite(c.arguments, c.values);
        EXPECT_EQ(write.exitCode, 0) << c.name << ": " << write.error.toStdString();
        EXPECT_TRUE(module.expect(c.command)) << c.name << ": " << module.received().toStdString();
    }
    const ClientRun python = pymodbus(QStringLiteral("print(client.write_coil(7, True, slave=1).isError())\n"
                                                     "print(client.write_register(23, 0, slave=1).isError())\n"
                                                     "print(client.write_register(23, 5, slave=1))\n"));
    EXPECT_EQ(python.output.section(u'\n', 0, 1), QStringLiteral("False\nFalse")) << python.error.toStdString();
    EXPECT_TRUE(python.output.contains(u"IllegalValue")) << python.output.toStdString();
    EXPECT_TRUE(module.expect("GET /outputaccess?PW=&Mask=0080&State=0080&"));
    EXPECT_TRUE(module.expect("GET /counterclear11?PW=&"));

    // Reads follow the module's reply, not the write.
    module.send("output;0008\r");
    ASSERT_TRUE(gateway->waitForWatchLine([](const QJsonObject &line) {
        return line.value(u"kind").toString() == u"output" && line.value(u"channel").toInt() == 3
               && line.value(u"value").toBool();
    }));
    EXPECT_EQ(valuesOf(mbpoll({"-t", "0", "-r", "0", "-c", "4"}).output), QStringLiteral("0=0 1=0 2=0 3=1"));

    // A write with no module to take it: 0B, as a read.
    module.leave();
    ASSERT_TRUE(gateway->waitForWatchLine([](const QJsonObject &line) {
        return line.value(u"event").toString() == u"disconnected";
    }));
    const ClientRun orphan = mbpollWrite({"-t", "0", "-r", "3"}, {"1"});
    EXPECT_TRUE(orphan.error.contains(u"Target device failed to respond")) << orphan.error.toStdString();

    // The audit log says where each write's command came from.
    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    QByteArray log;
    for (const QString &name : QDir(m_dir.path()).entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(QDir(m_dir.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        log += file.readAll();
    }
    EXPECT_TRUE(log.contains("  [modbus]  send   GET /outputaccess?PW=********&Mask=0008&State=0008&\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("  [modbus]  send   GET /counterclear11?PW=********&\n")) << log.toStdString();
}

// A client not on --modbus-clients is closed before anything is read from
// it, and summed up on standard error.
TEST_F(GatewayModbusTest, AClientNotOnTheListIsClosedAtOnce)
{
    auto gateway = start({"--modbus-clients", "10.9.8.7,::1"});
    const ClientRun read = mbpoll({"-t", "1", "-r", "12", "-c", "1"});
    EXPECT_NE(read.exitCode, 0);
    EXPECT_EQ(valuesOf(read.output), QString());
    ASSERT_TRUE(gateway->waitForErrorLine(
        QStringLiteral("Modbus: client from 127.0.0.1 refused: not among the Modbus clients allowed")));

    // Listed, it is served.
    auto listed = std::make_unique<GatewayProcess>(
        kGateway, GatewayProcess::Start{{"--interval", "0", "--modbus-clients", "127.0.0.1"},
                                        -1,
                                        {},
                                        {{m_moduleSocket.get(), "module"}, {m_modbusSocket.get(), "modbus"}},
                                        {}});
    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    ASSERT_TRUE(listed->waitForErrorLine(QStringLiteral("Modbus: listening on port")));
    EXPECT_EQ(valuesOf(mbpoll({"-t", "1", "-r", "12", "-c", "1"}).output), QStringLiteral("12=0"));
}

// Many modules, one listener: each at its modbus-unit; a unit no module has
// is a path the gateway does not have (0A).
TEST_F(GatewayModbusTest, TwoModulesAnswerEachAtItsUnit)
{
    local_sockets::Fd hall = local_sockets::boundSocket(Family::IPv4, State::Listening);
    local_sockets::Fd yard = local_sockets::boundSocket(Family::IPv4, State::Listening);
    const std::string config = writeGatewayFile(
        m_dir, QStringLiteral("modules.conf"),
        QByteArray("[module.hall]\ninterval=0\nmodbus-unit=5\n[module.yard]\ninterval=0\nmodbus-unit=6\n"
                   "[modbus]\nlisten=127.0.0.1:0\n"),
        0644);
    GatewayProcess::Start how{{"--config", config, "--watch"}, -1, {}, {}, {}};
    how.namedSockets = {{hall.get(), "hall"}, {yard.get(), "yard"}, {m_modbusSocket.get(), "modbus"}};
    GatewayProcess gateway(kGateway, how);
    ASSERT_TRUE(gateway.waitForErrorLine(QStringLiteral("Modbus: listening on port")));

    FakeModule hallModule;
    ASSERT_TRUE(tellEverything(hallModule, gateway, local_sockets::portOf(hall.get()), QStringLiteral("hall")));
    FakeModule yardModule;
    ASSERT_TRUE(yardModule.connectTo(local_sockets::portOf(yard.get())));
    ASSERT_TRUE(yardModule.expect("GET /output?PW=&"));
    yardModule.send("output;0FFE\r");
    ASSERT_TRUE(gateway.waitForWatchLine([](const QJsonObject &line) {
        return line.value(u"module").toString() == u"yard" && line.value(u"kind").toString() == u"output"
               && line.value(u"channel").toInt() == 11;
    }));

    EXPECT_EQ(valuesOf(mbpoll({"-a", "5", "-t", "0", "-r", "0", "-c", "2"}).output), QStringLiteral("0=1 1=0"));
    EXPECT_EQ(valuesOf(mbpoll({"-a", "6", "-t", "0", "-r", "0", "-c", "2"}).output), QStringLiteral("0=0 1=1"));
    // The yard told no inputs.
    EXPECT_TRUE(mbpoll({"-a", "6", "-t", "1", "-r", "0", "-c", "1"}).error.contains(u"Target device failed"));
    for (const char *unit : {"1", "7", "0"}) {
        const ClientRun other = mbpoll({"-a", unit, "-t", "1", "-r", "12", "-c", "1"});
        EXPECT_TRUE(other.error.contains(u"Gateway path unavailable")) << unit << ": " << other.error.toStdString();
    }
}

// What no Modbus client sends: a frame cut in pieces is answered once
// whole; a malformed header closes that client alone.
TEST_F(GatewayModbusTest, CutFramesAreAnsweredAndMalformedOnesCloseTheirClient)
{
    auto gateway = start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, modbusPort());
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, kClientTimeoutMs));
    // Discrete input 12 at unit 1, transaction 0x0102, a byte a write.
    const QByteArray request = QByteArray::fromHex("010200000006010200 0c0001");
    QByteArray received;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { received += client.readAll(); });
    for (char byte : request) {
        client.write(&byte, 1);
        ASSERT_TRUE(waitUntil([&] { return client.bytesToWrite() == 0; }, kClientTimeoutMs));
    }
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 10; }, kClientTimeoutMs));
    EXPECT_EQ(received.toHex(), QByteArray("0102000000040102010" "0"));

    // A frame of an unknown function code is answered, exception 01.
    received.clear();
    client.write(QByteArray::fromHex("0007000000020163"));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 9; }, kClientTimeoutMs));
    EXPECT_EQ(received.toHex(), QByteArray("000700000003" "01e301"));

    const struct
    {
        const char *name;
        QByteArray bytes;
    } malformed[] = {
        {"protocol id 1", QByteArray::fromHex("000100010006010200000001")},
        {"length 0", QByteArray::fromHex("000100000000")},
        {"length 300", QByteArray::fromHex("00010000012c01")},
    };
    for (const auto &m : malformed) {
        QTcpSocket bad;
        bad.connectToHost(QHostAddress::LocalHost, modbusPort());
        ASSERT_TRUE(waitUntil([&] { return bad.state() == QAbstractSocket::ConnectedState; }, kClientTimeoutMs));
        bad.write(m.bytes);
        EXPECT_TRUE(waitUntil([&] { return bad.state() == QAbstractSocket::UnconnectedState; }, kClientTimeoutMs))
            << m.name;
        EXPECT_EQ(bad.readAll(), QByteArray()) << m.name;
    }
    // The first client is still served.
    received.clear();
    client.write(request);
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 10; }, kClientTimeoutMs));
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(gateway->isRunning());

    // The service manager's stop ends it with a Modbus client connected.
    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, kClientTimeoutMs));
}

// A client that sends and never reads is closed once its replies pile up,
// not kept with an ever longer queue.
TEST_F(GatewayModbusTest, AClientThatNeverReadsIsClosed)
{
    auto gateway = start();
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    const int small = 4096;
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(modbusPort());
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::fcntl(client, F_SETFL, O_NONBLOCK);
    // Reads of discrete input 12, each answered with 10 bytes.
    QByteArray requests;
    for (int n = 0; n < 1000; ++n)
        requests += QByteArray::fromHex("0001000000060102000c0001");
    bool closed = false;
    EXPECT_TRUE(waitUntil(
        [&] {
            const ssize_t sent = ::send(client, requests.constData(), std::size_t(requests.size()), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                closed = true;
            return closed;
        },
        kClientTimeoutMs));
    ::close(client);
    // The others are still served.
    EXPECT_EQ(valuesOf(mbpoll({"-t", "1", "-r", "12", "-c", "1"}).output), QStringLiteral("12=0"));
}

// A gateway of one module takes a single socket of any name as the
// module's: the Modbus socket beside it does not count, and is not taken
// for the module's.
TEST_F(GatewayModbusTest, TheModbusSocketIsNeverTheModules)
{
    GatewayProcess::Start how{{"--interval", "0"}, -1, {}, {}, {}};
    how.namedSockets = {{m_modbusSocket.get(), "modbus"}, {m_moduleSocket.get(), "unknown"}};
    GatewayProcess gateway(kGateway, how);
    ASSERT_TRUE(gateway.waitForErrorLine(QStringLiteral("Modbus: listening on port")))
        << gateway.errorLines().join(u'\n').toStdString();
    FakeModule module;
    ASSERT_TRUE(module.connectTo(modulePort()));
    ASSERT_TRUE(module.expect("GET /output?PW=&"));
    module.send(kOutputs);
    EXPECT_TRUE(waitUntil(
        [&] { return valuesOf(mbpoll({"-t", "0", "-r", "9", "-c", "1"}).output) == QStringLiteral("9=1"); },
        kClientTimeoutMs));
    EXPECT_TRUE(gateway.problemLines().isEmpty()) << gateway.problemLines().join(u'\n').toStdString();
}

// Without a Modbus socket handed over the gateway listens where --modbus-listen
// says: every address of both kinds, or one; an address not of this
// machine ends it at start, in one line.
TEST_F(GatewayModbusTest, ItListensWhereTheOptionSays)
{
    for (const char *listen : {"*:0", "127.0.0.1:0"}) {
        GatewayProcess gateway(kGateway,
                               {{"--interval", "0", "--modbus-listen", listen}, m_moduleSocket.get(), {}, {}, {}});
        ASSERT_TRUE(gateway.waitForErrorLine(QStringLiteral("Modbus: listening on port"))) << listen;
        const QString line = gateway.errorLines().filter(QStringLiteral("Modbus: listening")).value(0);
        static const QRegularExpression portPattern(QStringLiteral("listening on port (\\d+),"));
        const quint16 port = quint16(portPattern.match(line).captured(1).toUInt());
        ASSERT_NE(port, 0) << line.toStdString();
        EXPECT_EQ(valuesOf(mbpoll({"-t", "1", "-r", "12", "-c", "1"}, port).output), QStringLiteral("12=0"))
            << listen;
    }
    GatewayProcess elsewhere(kGateway, {{"--modbus-listen", "192.0.2.1:502"}, m_moduleSocket.get(), {}, {}, {}});
    ASSERT_TRUE(elsewhere.waitForExit());
    EXPECT_EQ(elsewhere.exitCode(), 1);
    EXPECT_EQ(elsewhere.problemLines().filter(QStringLiteral("Modbus: ")).size(), 1)
        << elsewhere.errorLines().join(u'\n').toStdString();
}

} // namespace
