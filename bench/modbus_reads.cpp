// Modbus TCP reads through the gateway against the floor: Qt's bare
// QModbusTcpServer answering the same requests from a fixed map
// (modbus_floor). One client on a blocking socket asks, waits for the
// answer, and asks again: coils 0-11, discrete inputs 0-12, input registers
// 0-23, each --reads times after --warmup, against each server in turn. The
// gateway serves a module (a thread of this process) polled every 50 ms, so
// every read is answered from what the module told.
#include "Bench.h"
#include "BlockingModule.h"
#include "Processes.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Read
{
    const char *name;
    std::string request; // the PDU
};

// One request and its whole answer; the answer's function code (with the
// exception bit), or -1 when the link failed.
int ask(int fd, std::uint16_t transaction, const std::string &pdu)
{
    std::string frame;
    frame += char(transaction >> 8);
    frame += char(transaction & 0xFF);
    frame += std::string(2, '\0');
    frame += char((pdu.size() + 1) >> 8);
    frame += char((pdu.size() + 1) & 0xFF);
    frame += char(1);
    frame += pdu;
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size()))
        return -1;
    unsigned char answer[260];
    std::size_t have = 0;
    std::size_t need = 7;
    while (have < need) {
        const ssize_t got = ::recv(fd, answer + have, sizeof answer - have, 0);
        if (got <= 0)
            return -1;
        have += std::size_t(got);
        if (have >= 6)
            need = 6 + ((std::size_t(answer[4]) << 8) | answer[5]);
    }
    return have > 7 ? answer[7] : -1;
}

struct Figures
{
    double median = 0;
    double p99 = 0;
};

Figures measure(int fd, const std::string &pdu, long long warmup, long long reads)
{
    std::vector<double> samples;
    samples.reserve(std::size_t(reads));
    for (long long n = 0; n < warmup + reads; ++n) {
        const std::int64_t start = bench::nowNs();
        if (ask(fd, std::uint16_t(n), pdu) != quint8(pdu[0]))
            std::fprintf(stderr, "modbus_reads: an answer was not the read's\n");
        if (n >= warmup)
            samples.push_back(double(bench::nowNs() - start) / 1000.0);
    }
    return {bench::median(samples), bench::percentile(samples, 0.99)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    long long warmup = 500;
    long long reads = 5000;
    bench::readOptions(argc, argv, "modbus_reads [--warmup N] [--reads N]",
                       {{"--warmup", &warmup, 0}, {"--reads", &reads}});
    std::printf("Modbus TCP reads: the gateway against a bare QModbusTcpServer\n%s\n", bench::machine().c_str());

    const QList<quint16> ports = bench::freePorts(3);
    const quint16 modulePort = ports[0];
    const quint16 modbusPort = ports[1];
    const quint16 floorPort = ports[2];

    QProcess gateway;
    if (!bench::startListening(gateway, QStringLiteral(GATEWAY_PROGRAM),
                               {QStringLiteral("--port"), QString::number(modulePort), QStringLiteral("--poll"),
                                QStringLiteral("outputs,inputs,counters"), QStringLiteral("--interval"),
                                QStringLiteral("50"), QStringLiteral("--modbus-listen"),
                                QStringLiteral("127.0.0.1:%1").arg(modbusPort)},
                               {modulePort, modbusPort}))
        return 1;
    bench::BlockingModule module;
    module.start(modulePort);
    QProcess floor;
    if (!bench::startListening(floor, QStringLiteral(FLOOR_PROGRAM), {QStringLiteral("--port"), QString::number(floorPort)},
                               floorPort))
        return 1;

    const std::vector<Read> table{
        {"coils 0-11", std::string("\x01\x00\x00\x00\x0c", 5)},
        {"discrete inputs 0-12", std::string("\x02\x00\x00\x00\x0d", 5)},
        {"input registers 0-23", std::string("\x04\x00\x00\x00\x18", 5)},
    };
    const int toGateway = bench::connectToLoopback(modbusPort);
    const int toFloor = bench::connectToLoopback(floorPort);
    if (toGateway < 0 || toFloor < 0)
        return 1;
    // Until the module has told every value the gateway answers 0B.
    const std::int64_t deadline = bench::nowNs() + 10'000'000'000LL;
    while (ask(toGateway, 0, table[2].request) != 0x04 || ask(toGateway, 0, table[1].request) != 0x02) {
        if (bench::nowNs() > deadline) {
            std::fprintf(stderr, "modbus_reads: the gateway never knew the module's values\n");
            return 1;
        }
        ::usleep(10'000);
    }

    std::printf("%-22s %12s %12s %12s %12s %8s %8s\n", "read", "gw median", "gw p99", "floor median",
                "floor p99", "median", "p99");
    for (const Read &read : table) {
        const Figures floorFigures = measure(toFloor, read.request, warmup, reads);
        const Figures gatewayFigures = measure(toGateway, read.request, warmup, reads);
        std::printf("%-22s %10.1f us %10.1f us %10.1f us %10.1f us %7.2fx %7.2fx\n", read.name, gatewayFigures.median,
                    gatewayFigures.p99, floorFigures.median, floorFigures.p99,
                    gatewayFigures.median / floorFigures.median, gatewayFigures.p99 / floorFigures.p99);
    }
    ::close(toGateway);
    ::close(toFloor);
    bench::endProcess(gateway);
    bench::endProcess(floor);
    module.join();
    return 0;
}
