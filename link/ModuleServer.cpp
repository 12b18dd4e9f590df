#include "ModuleServer.h"

#include "LinkErrors.h"
#include "ModuleConnection.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <utility>
#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devicelink {

namespace {

// Closes the descriptor unless ownership was handed on.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

[[noreturn]] void throwLastError(std::string_view call)
{
    throw SocketError(errno, call);
}

} // namespace

ModuleServer::ModuleServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &ModuleServer::takePendingConnections);
}

ModuleServer::~ModuleServer()
{
    close();
}

void ModuleServer::setPort(int port)
{
    m_port = port;
}

quint16 ModuleServer::listeningPort() const
{
    return m_server->isListening() ? m_server->serverPort() : 0;
}

bool ModuleServer::isActive() const
{
    return m_server->isListening();
}

void ModuleServer::open()
{
    if (isActive())
        return;

    // The socket is set up by hand so that a failure names its call and
    // listening() can be raised between bind and listen.
    Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        throwLastError("socket");

    // Lets Listen follow Stop Listen on the same port while old connections
    // still linger in TIME_WAIT.
    const int reuse = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) < 0)
        throwLastError("setsockopt");

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<quint16>(m_port & 0xFFFF));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0)
        throwLastError("bind");

    emit listening();

    if (::listen(socket.get(), kBacklog) < 0)
        throwLastError("listen");

    if (!m_server->setSocketDescriptor(socket.get()))
        throw SocketError(EBADF, "listen");
    socket.release();
}

void ModuleServer::close()
{
    const auto connections = std::exchange(m_connections, {});
    for (ModuleConnection *connection : connections) {
        connection->disconnect(this);
        connection->close();
        connection->deleteLater();
    }
    m_server->close();
}

ModuleConnection &ModuleServer::connection(int index) const
{
    if (index < 0 || index >= activeConnections())
        throw ListIndexError(index);
    return *m_connections[std::size_t(index)];
}

void ModuleServer::takePendingConnections()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // A connection may close the server from one of our signals.
        if (!isActive()) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        admit(new ModuleConnection(socket, this));
    }
}

void ModuleServer::admit(ModuleConnection *connection)
{
    connect(connection, &ModuleConnection::dataArrived, this, [this, connection] { emit clientRead(connection); });
    connect(connection, &ModuleConnection::left, this, [this, connection] { onLeft(connection); });
    connect(connection, &ModuleConnection::failed, this,
            [this, connection](int errorNumber) { emit clientError(connection, errorNumber); });

    m_connections.push_back(connection);
    emit clientConnected(connection);
    if (connection->isOpen())
        emit accepted(connection);
}

void ModuleServer::onLeft(ModuleConnection *connection)
{
    // Still listed while its disconnect event runs, as the handlers expect.
    emit clientDisconnected(connection);
    const auto found = std::find(m_connections.begin(), m_connections.end(), connection);
    if (found == m_connections.end())
        return;
    m_connections.erase(found);
    connection->disconnect(this);
    connection->close();
    connection->deleteLater();
}

} // namespace devicelink
