#include "ModuleServer.h"

#include "LinkErrors.h"
#include "ModuleConnection.h"
#include "PrivilegedPort.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace devicelink {

namespace {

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

constexpr std::uint16_t kFirstUnprivilegedPort = 1024;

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

quint16 ModuleServer::listeningPort() const
{
    return isActive() ? sys::localPort(m_descriptor) : 0;
}

void ModuleServer::open(int port)
{
    if (isActive())
        return;

    const auto low = static_cast<std::uint16_t>(port & 0xFFFF);
    auto bound = sys::bindTcp(low);
    // Ports below 1024 need a privilege the console never holds: the
    // package's helper binds them, for the ports root allows it.
    if (!bound.ok() && bound.failure.errorNumber == EACCES && low > 0 && low < kFirstUnprivilegedPort)
        bound = {sys::Descriptor(bindThroughHelper(low)), {}};
    if (!bound.ok())
        throw SocketError(bound.failure.errorNumber, bound.failure.call);
    startListening(std::move(bound.value));
}

void ModuleServer::openAt(const std::string &address, int port)
{
    if (isActive())
        return;
    auto bound = sys::bindTcpAt(address, static_cast<std::uint16_t>(port & 0xFFFF));
    if (!bound.ok())
        throw SocketError(bound.failure.errorNumber, bound.failure.call);
    startListening(std::move(bound.value));
}

void ModuleServer::openOnDescriptor(int descriptor)
{
    sys::Descriptor socket(descriptor);
    if (isActive())
        return;
    startListening(std::move(socket));
}

void ModuleServer::startListening(sys::Descriptor socket)
{
    if (const sys::Failure failure = sys::listenOn(socket, kBacklog))
        throw SocketError(failure.errorNumber, failure.call);

    m_descriptor = std::move(socket);
    m_acceptFailing = false;
    m_acceptNotifier = new QSocketNotifier(m_descriptor.get(), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &ModuleServer::acceptPending);
    emit listening();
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
    m_descriptor.reset();
}

void ModuleServer::setModuleAddress(const std::string &address)
{
    m_moduleAddress = address;
    if (address.empty())
        return;
    // Closing one takes it off the list while this goes on.
    const std::vector<ModuleConnection *> listed = m_connections;
    for (ModuleConnection *connection : listed) {
        if (!connection->isOpen() || connection->remoteAddress() == address)
            continue;
        emit clientRefused(connection->remoteAddress());
        connection->close();
    }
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
        auto accepted = sys::acceptFrom(m_descriptor);
        if (!accepted.ok()) {
            const int error = accepted.failure.errorNumber;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            if (concernsOnlyThatClient(error))
                continue;
            pauseAccepting(error, accepted.failure.call);
            return;
        }
        if (!m_moduleAddress.empty()) {
            const std::string address = sys::peerAddress(accepted.value);
            if (address != m_moduleAddress) {
                accepted.value.reset();
                emit clientRefused(address);
                continue;
            }
        }
        ModuleConnection *connection = nullptr;
        try {
            connection = new ModuleConnection(std::move(accepted.value), this);
        } catch (const SocketError &error) {
            pauseAccepting(error.errorNumber(), "setsockopt");
            return;
        } catch (const std::bad_alloc &) {
            // The descriptor was closed on the way out; the client may try again.
            pauseAccepting(ENOMEM, "accept");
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
    connect(connection, &ModuleConnection::ended, this, [this, connection] { onEnded(connection); });

    m_connections.push_back(connection);
    emit clientConnected(connection);
    if (connection->isOpen())
        emit accepted(connection);
}

void ModuleServer::onEnded(ModuleConnection *connection)
{
    // Still listed while its disconnect event runs, as the handlers expect.
    emit clientDisconnected(connection);
    const auto found = std::find(m_connections.begin(), m_connections.end(), connection);
    if (found == m_connections.end())
        return;
    m_connections.erase(found);
    connection->disconnect(this);
    connection->deleteLater();
}

} // namespace devicelink
