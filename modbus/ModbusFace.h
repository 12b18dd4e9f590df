#pragma once

#include "ModbusFrames.h"
#include "ModbusMap.h"
#include "ModuleServer.h"
#include "RefusedClients.h"

#include <QHostAddress>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

class ModuleSession;
struct GatewayModbusOptions;

namespace devicelink {
class ModuleConnection;
}

// The modules served over Modbus TCP (see ModbusMap for the tables), one
// listening socket for all of them, each module at its own unit ids. It
// reads each session's state and sends a write to its module as one
// command; it answers a write once that command has gone out, or with
// exception 0B when it did not (the module left, or a newer write for the
// same channel replaced it while the module lagged).
//
// The framing is ours (protocol::mbap): each frame's length is checked
// before it is read and a client that sends something that is no Modbus
// TCP frame is closed; a client that does not read its replies is closed
// once more than kMostUnsentBytes of them wait. Clients not on the list
// are closed at once, before anything is read from them, and summed up as
// the module's refused clients are (RefusedClients).
//
// A unit id no module answers at gets exception 0A, "gateway path
// unavailable": the gateway has no way to that unit, as opposed to 0B,
// which says a module configured there does not answer now.
class ModbusFace : public QObject
{
    Q_OBJECT

public:
    // A few dozen replies of the longest kind: a client that lets more
    // wait has stopped reading.
    static constexpr std::size_t kMostUnsentBytes = 16 * protocol::mbap::kLongestFrame;

    struct Settings
    {
        bool writes = false;
        // Addresses clients may come from; empty: any.
        std::vector<QHostAddress> clients;
    };

    // A line for a person: refusals summed up, a failure to accept.
    using Tell = std::function<void(const std::string &line)>;

    ModbusFace(Settings settings, Tell tell, QObject *parent = nullptr);
    // The one way the gateway makes its Modbus face: from the listener's
    // options (the clients' addresses checked with them), not listening yet.
    static std::unique_ptr<ModbusFace> forListener(const GatewayModbusOptions &options, Tell tell);
    ~ModbusFace() override;

    // The session answers at these unit ids; it must outlive the face, or
    // serveNone() be called before it goes.
    void serve(ModuleSession &session, const std::vector<std::uint8_t> &units);
    // No unit is answered from now on (exception 0A) until serve() again.
    void serveNone() { m_units.clear(); }

    // Listens at a numeric address (empty: every address, IPv4 and IPv6)
    // and port (0: the system's choice). Throws SocketError.
    void listen(const std::string &address, int port);
    // Listens on a socket handed over; takes the descriptor in every case.
    void listenOn(int descriptor);
    quint16 listeningPort() const { return m_server.listeningPort(); }
    // Closes every client and stops listening; the refusals are written.
    void stop();

    int clients() const { return m_server.activeConnections(); }

private:
    struct Reply;
    struct Client
    {
        protocol::mbap::Framer framer;
        // Answers in the order asked, the first perhaps still awaiting its
        // write's commands.
        std::deque<std::shared_ptr<Reply>> replies;
    };
    // Frames asked and not yet answered, for a client that does not wait
    // for its answers: past it, the client is closed.
    static constexpr std::size_t kMostAwaitedReplies = 16;

    void onConnected(devicelink::ModuleConnection *connection);
    void onBytes(devicelink::ModuleConnection *connection, const std::string &bytes);
    // Works out the reply to one frame; a write's reply then awaits its
    // commands.
    void answer(const std::shared_ptr<Reply> &reply);
    // Sends the client's replies that may go, in order. False when the
    // client is gone or closed.
    bool sendReplies(devicelink::ModuleConnection *connection, Client &client);
    // After a write's last command has gone out, or been given up.
    void sendAwaitedReplies();
    // Where a write reaches the module: one command, through the session's
    // send() as the Modbus face's, which keeps only the newest for a
    // channel while the module lags.
    void sendCommand(ModuleSession &session, const protocol::Command &command, const std::shared_ptr<Reply> &reply);
    bool allowed(const std::string &address) const;

    Settings m_settings;
    Tell m_tell;
    // Written into by the server's handlers: declared before it.
    RefusedClients m_refused;
    std::map<std::uint8_t, ModuleSession *> m_units;
    std::map<devicelink::ModuleConnection *, Client> m_clients;
    devicelink::ModuleServer m_server;
};
