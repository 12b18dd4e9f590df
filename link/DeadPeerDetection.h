#pragma once

#include <chrono>

namespace devicelink {

// A module that loses power or its cable sends neither FIN nor RST, and one
// whose firmware hangs may keep its TCP stack up with its receive window
// shut. Left to the kernel's defaults, such a connection stays "connected"
// for two hours when idle or a quarter of an hour of retransmissions when
// polled, and the one-module rule turns the rebooted module away all along.
//
// With TCP_USER_TIMEOUT set, Linux ends the connection with ETIMEDOUT once
// sent bytes have gone unacknowledged, or the peer's window has stayed shut,
// for that long; and an idle connection's keepalive probes end it once the
// peer has been silent that long with a probe unanswered. Probing after two
// quiet seconds, once a second, puts an idle dead link, a polled dead link
// and a module that stopped reading all within about seven seconds: well
// inside the ten an operator may be shown a stale window, and far beyond the
// tens of milliseconds a working local network needs to acknowledge.
inline constexpr std::chrono::seconds kKeepAliveIdle{2};
inline constexpr std::chrono::seconds kKeepAliveInterval{1};
// Only counts where the user timeout is not honoured: idle + probes x interval.
inline constexpr int kKeepAliveProbes = 4;
inline constexpr std::chrono::milliseconds kUserTimeout{6000};

// Sets keepalive and the user timeout on a connected TCP socket. Throws
// SocketError naming "setsockopt" when the system refuses one.
void enableDeadPeerDetection(int descriptor);

} // namespace devicelink
