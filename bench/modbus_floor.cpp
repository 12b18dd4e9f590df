// The floor of modbus_reads: Qt's own QModbusTcpServer, answering the same
// reads from a fixed map of the same size (12 coils, 13 discrete inputs, 24
// input and holding registers), on 127.0.0.1 at --port. No module, no
// session, no checks of what is known.
#include <QCoreApplication>
#include <QModbusTcpServer>
#include <QUrl>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
    }
    QModbusTcpServer server;
    QModbusDataUnitMap map;
    map.insert(QModbusDataUnit::Coils, {QModbusDataUnit::Coils, 0, 12});
    map.insert(QModbusDataUnit::DiscreteInputs, {QModbusDataUnit::DiscreteInputs, 0, 13});
    map.insert(QModbusDataUnit::InputRegisters, {QModbusDataUnit::InputRegisters, 0, 24});
    map.insert(QModbusDataUnit::HoldingRegisters, {QModbusDataUnit::HoldingRegisters, 0, 24});
    server.setMap(map);
    for (int n = 0; n < 24; ++n) {
        server.setData(QModbusDataUnit::InputRegisters, quint16(n), quint16(n));
        server.setData(QModbusDataUnit::HoldingRegisters, quint16(n), quint16(n));
    }
    server.setData(QModbusDataUnit::Coils, 3, 1);
    server.setData(QModbusDataUnit::DiscreteInputs, 12, 1);
    server.setServerAddress(1);
    server.setConnectionParameter(QModbusDevice::NetworkAddressParameter, QStringLiteral("127.0.0.1"));
    server.setConnectionParameter(QModbusDevice::NetworkPortParameter, port);
    if (!server.connectDevice()) {
        std::fprintf(stderr, "modbus_floor: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    return QCoreApplication::exec();
}
