/*
 * Accepts clients on a descriptor only to close them, giving each address to m_refused, whose
 * callback turns its events into lines by printProblem(). Accept failures bypass that summing and
 * are written one by one. The handlers are connected before the descriptor is opened, so that no
 * client is accepted without them.
 */
#include "UnclaimedSocket.h"

#include "GatewayModule.h"
#include "LinkErrors.h"
#include "LinkEventWords.h"
#include "ModuleConnection.h"

#include <utility>

UnclaimedSocket::UnclaimedSocket(int descriptor, std::string name, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_refused([this](const LinkEvent &event) {
        // One reason for all of them, so the words are this socket's own.
        printProblem("socket '" + m_name + "' is no module's: "
                     + refusedClientsWords(event, QStringLiteral("closed")).toStdString());
    })
    , m_server(this)
{
    using devicelink::ModuleServer;
    connect(&m_server, &ModuleServer::clientConnected, this, [this](devicelink::ModuleConnection *connection) {
        m_refused.refused(RefusedClients::Reason::NotTheModuleAddress, connection->remoteAddress());
        connection->close();
    });
    // The server keeps accepting and tries again shortly.
    connect(&m_server, &ModuleServer::acceptFailed, this, [this](int errorNumber, const char *call) {
        printProblem("socket '" + m_name + "' is no module's: " + devicelink::SocketError(errorNumber, call).what());
    });
    m_server.openOnDescriptor(descriptor);
}

UnclaimedSocket::~UnclaimedSocket()
{
    // Closed first, so that no client is counted after the flush has told the last sums.
    m_server.close();
    m_refused.flush();
}
