#include "ModbusFace.h"

#include "LinkErrors.h"
#include "LinkEventWords.h"
#include "ModuleConnection.h"
#include "ModuleSession.h"
#include "SettingValues.h"

#include <QModbusExceptionResponse>
#include <QPointer>

#include <exception>
#include <utility>

std::unique_ptr<ModbusFace> ModbusFace::forListener(const GatewayModbusOptions &options, Tell tell)
{
    Settings settings;
    settings.writes = options.writes;
    for (const QString &client : options.clients)
        settings.clients.emplace_back(client);
    return std::make_unique<ModbusFace>(std::move(settings), std::move(tell));
}

ModbusFace::ModbusFace(Settings settings, Tell tell, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_tell(std::move(tell))
    , m_refused([this](const LinkEvent &event) {
        m_tell("Modbus: "
               + refusedClientsWords(event, QStringLiteral("refused: not among the Modbus clients allowed")).toStdString());
    })
    , m_server(this)
{
    using devicelink::ModuleServer;
    connect(&m_server, &ModuleServer::clientConnected, this, &ModbusFace::onConnected);
    connect(&m_server, &ModuleServer::clientDisconnected, this,
            [this](devicelink::ModuleConnection *connection) { m_clients.erase(connection); });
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
    m_clients.clear();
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
    m_clients.emplace(connection, Client());
    // The raw bytes: the module's reply assembly has nothing to do with Modbus.
    connect(connection, &devicelink::ModuleConnection::bytesReceived, this,
            [this, connection](const std::string &bytes) { onBytes(connection, bytes); });
}

struct ModbusFace::Reply
{
    protocol::mbap::Frame frame;
    // The response once every command has gone out.
    std::string pdu;
    // Commands of the write not yet gone out; 0: the reply may go.
    int awaited = 0;
    // A command of the write did not go out: the client hears 0B instead.
    bool failed = false;
};

void ModbusFace::onBytes(devicelink::ModuleConnection *connection, const std::string &bytes)
{
    const auto found = m_clients.find(connection);
    if (found == m_clients.end())
        return;
    Client &client = found->second;
    std::vector<protocol::mbap::Frame> frames;
    const protocol::mbap::Framer::Fault fault = client.framer.take(bytes, frames);
    for (protocol::mbap::Frame &frame : frames) {
        // A client that sends writes faster than the module takes them,
        // without waiting for the answers, is not kept waiting on.
        if (client.replies.size() >= kMostAwaitedReplies) {
            connection->close();
            return;
        }
        auto reply = std::make_shared<Reply>();
        reply->frame = std::move(frame);
        client.replies.push_back(reply);
        answer(reply);
    }
    if (!sendReplies(connection, client))
        return;
    // No frame boundary past a bad header can be trusted.
    if (fault != protocol::mbap::Framer::Fault::None)
        connection->close();
}

bool ModbusFace::sendReplies(devicelink::ModuleConnection *connection, Client &client)
{
    // In the order asked: a write's answer waits for its commands, and
    // what was asked after it waits behind it.
    while (!client.replies.empty() && client.replies.front()->awaited == 0) {
        const std::shared_ptr<Reply> reply = client.replies.front();
        client.replies.pop_front();
        const QModbusRequest request = modbus::requestOf(reply->frame.pdu);
        const std::string pdu = reply->failed
                                    ? modbus::pduBytes(QModbusExceptionResponse(
                                        request.functionCode(), QModbusPdu::GatewayTargetDeviceFailedToRespond))
                                    : reply->pdu;
        try {
            if (!connection->sendText(protocol::mbap::encode(reply->frame.transaction, reply->frame.unit, pdu)))
                return false;
        } catch (const std::exception &) {
            // The link ended on it; the client is gone.
            return false;
        }
        if (connection->bytesWaiting() > kMostUnsentBytes) {
            connection->close();
            return false;
        }
    }
    return true;
}

void ModbusFace::sendAwaitedReplies()
{
    // Collected first: a reply that fails closes its client, which leaves
    // the map.
    std::vector<devicelink::ModuleConnection *> connections;
    for (const auto &[connection, client] : m_clients)
        connections.push_back(connection);
    for (devicelink::ModuleConnection *connection : connections) {
        if (const auto found = m_clients.find(connection); found != m_clients.end())
            sendReplies(connection, found->second);
    }
}

void ModbusFace::answer(const std::shared_ptr<Reply> &reply)
{
    const QModbusRequest request = modbus::requestOf(reply->frame.pdu);
    const auto unit = m_units.find(reply->frame.unit);
    if (unit == m_units.end()) {
        reply->pdu = modbus::pduBytes(
            QModbusExceptionResponse(request.functionCode(), QModbusPdu::GatewayPathUnavailable));
        return;
    }
    ModuleSession &session = *unit->second;
    const modbus::MapAnswer answer
        = modbus::answer(request, {&session.state(), session.hasModule()}, m_settings.writes);
    reply->pdu = modbus::pduBytes(answer.response);
    if (answer.commands.empty())
        return;
    if (!session.hasModule()) {
        reply->failed = true;
        return;
    }
    reply->awaited = int(answer.commands.size());
    for (const protocol::Command &command : answer.commands)
        sendCommand(session, command, reply);
}

void ModbusFace::sendCommand(ModuleSession &session, const protocol::Command &command,
                             const std::shared_ptr<Reply> &reply)
{
    // Told once, maybe at once, maybe once the module has kept up; a write
    // replaced by a newer one for its channel before it went, or one whose
    // module left, is answered as not done.
    const QPointer<ModbusFace> self(this);
    const auto done = [self, reply](WishOutcome outcome) {
        if (outcome != WishOutcome::Sent)
            reply->failed = true;
        if (--reply->awaited == 0 && self)
            QMetaObject::invokeMethod(self.data(), &ModbusFace::sendAwaitedReplies, Qt::QueuedConnection);
    };
    try {
        session.send(command, CommandOrigin::Modbus, done);
    } catch (const std::exception &) {
        // The link ended as it was sent; the session tells why. What was
        // told Sent stays so: it went as far as the link.
    }
}
