#include "ModuleServer.h"

#include "LinkErrors.h"
#include "ModuleConnection.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <utility>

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

// Errors that belong to one incoming connection, not to the server: the
// client gave up before it was taken, or (as Linux passes them on) its
// network failed. The next pending connection may well be fine.
bool concernsOnlyThatClient(int errorNumber)
{
    switch (errorNumber) {
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETDOWN:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

} // namespace

ModuleServer::ModuleServer(QObject *parent)
    : QObject(parent)
{
    m_acceptRetryTimer.setSingleShot(true);
    m_acceptRetryTimer.setInterval(kAcceptRetryDelay);
    connect(&m_acceptRetryTimer, &QTimer::timeout, this, [this] {
        if (m_acceptNotifier)
            m_acceptNotifier->setEnabled(true);
    });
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
    if (!isActive())
        return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_descriptor, reinterpret_cast<sockaddr *>(&address), &length) < 0)
        return 0;
    return ntohs(address.sin_port);
}

void ModuleServer::open()
{
    if (isActive())
        return;

    // The socket is set up by hand so that a failure names its call and
    // listening() can be raised between bind and listen.
    Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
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

    m_descriptor = socket.release();
    m_acceptFailing = false;
    m_acceptNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &ModuleServer::acceptPending);
}

void ModuleServer::close()
{
    const auto connections = std::exchange(m_connections, {});
    for (ModuleConnection *connection : connections) {
        connection->disconnect(this);
        connection->close();
        connection->deleteLater();
    }
    if (!isActive())
        return;
    m_acceptRetryTimer.stop();
    // Closing may be asked from within the notifier's own signal.
    m_acceptNotifier->setEnabled(false);
    std::exchange(m_acceptNotifier, nullptr)->deleteLater();
    ::close(std::exchange(m_descriptor, -1));
}

ModuleConnection &ModuleServer::connection(int index) const
{
    if (index < 0 || index >= activeConnections())
        throw ListIndexError(index);
    return *m_connections[std::size_t(index)];
}

void ModuleServer::acceptPending()
{
    while (isActive()) {
        const int descriptor = ::accept4(m_descriptor, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            if (error == EINTR || concernsOnlyThatClient(error))
                continue;
            pauseAccepting(error, "accept");
            return;
        }
        ModuleConnection *connection = nullptr;
        try {
            connection = new ModuleConnection(descriptor, this);
        } catch (const SocketError &error) {
            pauseAccepting(error.errorNumber(), "setsockopt");
            return;
        }
        m_acceptFailing = false;
        admit(connection);
    }
}

void ModuleServer::pauseAccepting(int errorNumber, const char *call)
{
    // The listening socket stays readable while the failing connection waits
    // in the backlog: without a pause the event loop would retry at once,
    // thousands of times a second, until descriptors free up.
    m_acceptNotifier->setEnabled(false);
    m_acceptRetryTimer.start();
    if (std::exchange(m_acceptFailing, true))
        return;
    emit acceptFailed(errorNumber, call);
}

void ModuleServer::admit(ModuleConnection *connection)
{
    connect(connection, &ModuleConnection::bytesReceived, this,
            [this, connection](std::string_view bytes) { emit clientBytesReceived(connection, bytes); });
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
