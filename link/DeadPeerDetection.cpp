/*
 * Sets keepalive, its timings and the user timeout on one socket, in a fixed order. The first
 * option refused throws, and those set before it stay set.
 */
#include "DeadPeerDetection.h"

#include "LinkErrors.h"

#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace devicelink {

namespace {

void setOption(int descriptor, int level, int name, int value)
{
    if (::setsockopt(descriptor, level, name, &value, sizeof value) < 0)
        throw SocketError(errno, "setsockopt");
}

} // namespace

void enableDeadPeerDetection(int descriptor)
{
    setOption(descriptor, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, int(kKeepAliveIdle.count()));
    setOption(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, int(kKeepAliveInterval.count()));
    setOption(descriptor, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
    // TCP_USER_TIMEOUT counts in milliseconds, the keepalive times above in seconds, so 6000 here
    // means six.
    setOption(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, int(kUserTimeout.count()));
}

} // namespace devicelink
