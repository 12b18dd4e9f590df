#pragma once

#include "ModuleServer.h"
#include "RefusedClients.h"

#include <QObject>

#include <string>

// A listening socket the service manager handed over that no module takes
// (a socket unit with a name the settings do not know). Closing it would
// not help its clients: the service manager keeps its own copy listening,
// so they would connect and wait for ever. So each one is taken and closed
// at once, before anything is sent to it, and summed up on standard error
// as the modules' refused clients are (RefusedClients): the first from an
// address at once, those that follow once a period.
class UnclaimedSocket : public QObject
{
    Q_OBJECT

public:
    // Takes the descriptor over in every case. Throws SocketError when it
    // cannot accept on it; the descriptor is closed then.
    UnclaimedSocket(int descriptor, std::string name, QObject *parent = nullptr);
    ~UnclaimedSocket() override;

private:
    std::string m_name;
    // Declared after the server, which writes into it: it goes first.
    RefusedClients m_refused;
    devicelink::ModuleServer m_server;
};
