#pragma once

#include <cstdint>
#include <string>

namespace devicelink {

// Binds a port below 1024 through the package's helper program, which holds
// cap_net_bind_service so that the console never does. The helper binds a TCP
// socket on all IPv4 addresses (SO_REUSEADDR set) to the port, if root lists
// the port in the helper's port list, listens on it (so that nobody can
// connect() out from the port with it), and hands it back over a socket pair.
//
// Returns the socket, bound and already listening (the caller's own listen()
// on it only sets the backlog), close-on-exec and non-blocking; the caller
// owns it. Throws SocketError(error, "bind"): EACCES when the helper refuses
// the port, is missing, lacks its capability or ends without an answer; the
// helper's error number when its bind or its listen failed (such as
// EADDRINUSE); ETIMEDOUT when it has not answered within a second, after
// which it is killed. Blocks for at most that second.
int bindThroughHelper(std::uint16_t port);

// The same with the helper at helperPath; the console uses the installed one.
int bindThroughHelper(std::uint16_t port, const std::string &helperPath);

} // namespace devicelink
