#pragma once

#include "SocketCalls.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <string>
#include <vector>

class QSocketNotifier;

namespace devicelink {

class ModuleConnection;

// The listening TCP server the module connects to. It keeps the list of
// client connections in the order accepted and reports what happens to them
// through signals, all on the thread of the event loop.
//
// Order of events for an incoming connection: it joins the list, then
// clientConnected, then accepted (skipped when clientConnected closed it).
// When a link ends, clientDisconnected is raised while it is still listed;
// closing a connection from our side raises it at once. What a connection
// reads, and how its link fails, it tells through its own signals.
//
// Listening never stops on its own: when accepting fails (descriptors run
// out, say), acceptFailed is raised once and accepting resumes after
// kAcceptRetryDelay, again and again until it succeeds, without spinning.
class ModuleServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kBacklog = 5;
    static constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

    explicit ModuleServer(QObject *parent = nullptr);
    ~ModuleServer() override;

    // The port actually listened on, or 0 while closed.
    quint16 listeningPort() const;

    bool isActive() const { return m_descriptor.isOpen(); }

    // Listens on the port: only its low 16 bits count, and 0 lets the system
    // choose a free one. IPv4, all local addresses, address reuse, a backlog
    // of kBacklog. Raises listening() once listening, before it returns.
    // Opening an open server does nothing, whatever the port. Throws
    // SocketError naming the failing call; the server is then closed and
    // listening() was not raised.
    void open(int port);

    // The same on a TCP socket made elsewhere (handed over by the service
    // manager, say): bound, listening or not yet, IPv4 or IPv6. The server
    // takes the descriptor over in every case: it closes it when opening
    // fails, when the server was open already, and on close(). Listens with
    // a backlog of kBacklog whatever the socket had.
    void openOnDescriptor(int descriptor);

    // The same at one numeric address (sys::bindTcpAt: empty for every
    // address, IPv4 and IPv6), without the helper for low ports.
    void openAt(const std::string &address, int port);

    // Drops every connection without clientDisconnected, then stops
    // listening. Closing a closed server does nothing.
    void close();

    // Only a client from this IPv4 address (dotted decimal) may connect; any
    // other is closed at once, before anything is sent to it, and never
    // joins the list. Empty: any address.
    //
    // Connections already listed from another address are closed at once
    // too, before the next command could go out to them: clientRefused,
    // then clientDisconnected as for any connection closed from our side.
    void setModuleAddress(const std::string &address);
    const std::string &moduleAddress() const { return m_moduleAddress; }

    int activeConnections() const { return int(m_connections.size()); }

    // Throws ListIndexError for an index outside the list.
    ModuleConnection &connection(int index) const;

signals:
    void listening();
    void clientConnected(devicelink::ModuleConnection *connection);
    void accepted(devicelink::ModuleConnection *connection);
    void clientDisconnected(devicelink::ModuleConnection *connection);
    // A client from another address than the module's was closed at once,
    // or is about to be, when the address was set while it was listed.
    void clientRefused(const std::string &address);
    // Taking an incoming connection failed; the call is "accept", or
    // "setsockopt" when the new connection could not be set up.
    void acceptFailed(int errorNumber, const char *call);

private:
    void startListening(sys::Descriptor socket);
    void acceptPending();
    void pauseAccepting(int errorNumber, const char *call);
    void admit(ModuleConnection *connection);
    void onEnded(ModuleConnection *connection);

    sys::Descriptor m_descriptor;
    QSocketNotifier *m_acceptNotifier = nullptr;
    QTimer m_acceptRetryTimer;
    // A failure was reported and no accept has succeeded since.
    bool m_acceptFailing = false;
    std::vector<ModuleConnection *> m_connections;
    std::string m_moduleAddress;
};

} // namespace devicelink
