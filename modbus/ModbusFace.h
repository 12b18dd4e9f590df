#pragma once

#include "ModbusFrames.h"
#include "ModbusMap.h"
#include "ModuleServer.h"
#include "RefusedClients.h"

#include <QHostAddress>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class ModuleSession;

namespace devicelink {
class ModuleConnection;
}

// The modules served over Modbus TCP (see ModbusMap for the tables), one
// listening socket for all of them, each module at its own unit ids. It
// reads each session's state and sends a write to its module as one
// command; it answers a write once that command has gone out.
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
    ~ModbusFace() override;

    // The session answers at these unit ids; it must outlive the face.
    void serve(ModuleSession &session, const std::vector<std::uint8_t> &units);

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
    void onConnected(devicelink::ModuleConnection *connection);
    void onBytes(devicelink::ModuleConnection *connection, const std::string &bytes);
    // The reply to one frame: its PDU.
    std::string replyTo(const protocol::mbap::Frame &frame);
    // Where a write reaches the module: the one command, sent as a click
    // sends it. Whether it went out.
    bool sendCommand(ModuleSession &session, const modbus::ModuleCommand &command);
    bool allowed(const std::string &address) const;

    Settings m_settings;
    Tell m_tell;
    // Written into by the server's handlers: declared before it.
    RefusedClients m_refused;
    std::map<std::uint8_t, ModuleSession *> m_units;
    std::map<devicelink::ModuleConnection *, protocol::mbap::Framer> m_framers;
    devicelink::ModuleServer m_server;
};
