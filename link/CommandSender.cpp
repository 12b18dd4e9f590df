#include "CommandSender.h"

#include "ModuleConnection.h"
#include "ModuleServer.h"

namespace devicelink {

void CommandSender::send(std::string_view command) const
{
    m_server.connection(0).sendText(command);
}

} // namespace devicelink
