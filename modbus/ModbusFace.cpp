#include "ModbusFace.h"

#include "LinkErrors.h"
#include "ModuleConnection.h"
#include "ModuleSession.h"

#include <QModbusExceptionResponse>

#include <exception>
#include <utility>

ModbusFace::ModbusFace(Settings settings, Tell tell, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_tell(std::move(tell))
    , m_refused([this](const LinkEvent &event) {
        const std::string from = event.address.empty() ? "other addresses" : event.address;
        const std::string clients = !event.summed ? "client"
                                    : std::to_string(event.count) + (event.count == 1 ? " client" : " clients");
        m_tell("Modbus: " + clients + " from " + from + " refused: not among the Modbus clients allowed");
    })
    , m_server(this)
{
    using devicelink::ModuleServer;
    connect(&m_server, &ModuleServer::clientConnected, this, &ModbusFace::onConnected);
    connect(&m_server, &ModuleServer::clientDisconnected, this,
            [this](devicelink::ModuleConnection *connection) { m_framers.erase(connection); });
    // The server keeps accepting and tries again shortly.
    connect(&m_server, &ModuleServer::acceptFailed, this, [this](int errorNumber, const char *call) {
        m_tell(std::string("Modbus: ") + devicelink::SocketError(errorNumber, call).what());
    });
}

ModbusFace::~ModbusFace()
{
    stop();
}

void ModbusFace::serve(ModuleSession &session, const std::vector<std::uint8_t> &units)
{
    for (const std::uint8_t unit : units)
        m_units[unit] = &session;
}

void ModbusFace::listen(const std::string &address, int port)
{
    m_server.openAt(address, port);
}

void ModbusFace::listenOn(int descriptor)
{
    m_server.openOnDescriptor(descriptor);
}

void ModbusFace::stop()
{
    m_server.close();
    m_framers.clear();
    m_refused.flush();
}

bool ModbusFace::allowed(const std::string &address) const
{
    if (m_settings.clients.empty())
        return true;
    // An IPv4 client on a socket of both kinds is named as on an IPv4 one;
    // a listed ::ffff:a.b.c.d is the same client. ::1 is not 127.0.0.1.
    const QHostAddress peer(QString::fromStdString(address));
    for (const QHostAddress &client : m_settings.clients) {
        if (client.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}

void ModbusFace::onConnected(devicelink::ModuleConnection *connection)
{
    const std::string address = connection->remoteAddress();
    if (!allowed(address)) {
        m_refused.refused(RefusedClients::Reason::NotTheModuleAddress, address);
        connection->close();
        return;
    }
    m_framers.emplace(connection, protocol::mbap::Framer());
    // The raw bytes: the module's reply assembly has nothing to do with Modbus.
    connect(connection, &devicelink::ModuleConnection::bytesReceived, this,
            [this, connection](const std::string &bytes) { onBytes(connection, bytes); });
}

void ModbusFace::onBytes(devicelink::ModuleConnection *connection, const std::string &bytes)
{
    const auto found = m_framers.find(connection);
    if (found == m_framers.end())
        return;
    std::vector<protocol::mbap::Frame> frames;
    const protocol::mbap::Framer::Fault fault = found->second.take(bytes, frames);
    for (const protocol::mbap::Frame &frame : frames) {
        const std::string reply = protocol::mbap::encode(frame.transaction, frame.unit, replyTo(frame));
        try {
            if (!connection->sendText(reply))
                return;
        } catch (const std::exception &) {
            // The link ended on it; the client is gone.
            return;
        }
        if (connection->bytesWaiting() > kMostUnsentBytes) {
            connection->close();
            return;
        }
    }
    // No frame boundary past a bad header can be trusted.
    if (fault != protocol::mbap::Framer::Fault::None)
        connection->close();
}

std::string ModbusFace::replyTo(const protocol::mbap::Frame &frame)
{
    const QModbusRequest request = modbus::requestOf(frame.pdu);
    const auto unit = m_units.find(frame.unit);
    if (unit == m_units.end())
        return modbus::pduBytes(
            QModbusExceptionResponse(request.functionCode(), QModbusPdu::GatewayPathUnavailable));
    ModuleSession &session = *unit->second;
    const modbus::MapAnswer answer
        = modbus::answer(request, {&session.state(), session.hasModule()}, m_settings.writes);
    for (const modbus::ModuleCommand &command : answer.commands) {
        if (!sendCommand(session, command))
            return modbus::pduBytes(QModbusExceptionResponse(request.functionCode(),
                                                             QModbusPdu::GatewayTargetDeviceFailedToRespond));
    }
    return modbus::pduBytes(answer.response);
}

bool ModbusFace::sendCommand(ModuleSession &session, const modbus::ModuleCommand &command)
{
    if (!session.hasModule())
        return false;
    bool sent = false;
    const QMetaObject::Connection heard
        = connect(&session, &ModuleSession::commandSent, this, [&sent] { sent = true; });
    try {
        if (command.kind == modbus::ModuleCommand::Kind::SwitchOutput)
            session.switchOutput(command.channel, command.on);
        else
            session.clearCounter(command.channel);
    } catch (const std::exception &) {
        // The link ended as it was sent; the session tells why.
    }
    disconnect(heard);
    return sent;
}
