/*
 * Forwards each command to connection 0 of the server and returns sendText's answer unchanged.
 */
#include "CommandSender.h"

#include "ModuleConnection.h"
#include "ModuleServer.h"

namespace devicelink {

bool CommandSender::send(std::string_view command) const
{
    return m_server.connection(0).sendText(command);
}

} // namespace devicelink
