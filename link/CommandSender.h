#pragma once

#include <string_view>

namespace devicelink {

class ModuleServer;

// Every command goes to the first connection of the server, whichever
// control or event caused it. With no connection it raises ListIndexError.
// Returns whether the command is on its way (see ModuleConnection::sendText).
class CommandSender
{
public:
    explicit CommandSender(ModuleServer &server) : m_server(server) {}

    [[nodiscard]] bool send(std::string_view command) const;

private:
    ModuleServer &m_server;
};

} // namespace devicelink
