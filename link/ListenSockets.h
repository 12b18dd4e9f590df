#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// Listening sockets handed over by the service manager (a socket unit, or
// `systemd-socket-activate -l PORT` by hand). It passes them as descriptors
// from 3 on and describes them in three variables of the environment:
// LISTEN_PID, the process they are meant for; LISTEN_FDS, how many there
// are; LISTEN_FDNAMES, their names (FileDescriptorName=) joined by ":". A
// program serving several modules takes each one's port by its name.
namespace devicelink {

inline constexpr int kFirstListenDescriptor = 3;

struct ListenSocket
{
    int descriptor = -1;
    // "unknown" when the service manager gave no names, as it names them itself.
    std::string name;

    bool operator==(const ListenSocket &) const = default;
};

struct ListenSockets
{
    // In the order handed over, from kFirstListenDescriptor on.
    std::vector<ListenSocket> sockets;
    // Why the hand-over cannot be used, naming the variable or the socket at
    // fault; empty when it can, or when there was none.
    std::string error;

    bool ok() const { return error.empty(); }
    // The first socket of that name, or nullptr.
    const ListenSocket *named(std::string_view name) const;
};

// What the three variables say, for the process ownPid; nullptr is a
// variable that is not set. No variables, or LISTEN_PID naming another
// process (they were inherited from a parent the sockets were meant for), or
// no LISTEN_FDS: no sockets, and no error. Touches no descriptor.
ListenSockets parseListenEnvironment(const char *listenPid, const char *listenFds, const char *listenFdNames,
                                     pid_t ownPid);

// Empty when the descriptor is a listening TCP socket, IPv4 or IPv6; else
// what it is not ("not a socket", "not listening", ...).
std::string checkListeningSocket(int descriptor);

// A descriptor of the caller's own for a socket handed over (close-on-exec),
// so that the one handed over stays open for whoever listens on it next.
// Throws SocketError naming "fcntl".
int ownCopy(const ListenSocket &socket);

// Takes the sockets handed to this process: reads the three variables,
// unsets them whatever they held, so that no program started from here
// takes them for its own, marks every descriptor close-on-exec and checks
// each with checkListeningSocket. Changes the environment: call it at start,
// before any other thread runs. The descriptors belong to the caller, also
// when an error is reported.
ListenSockets takeListenSockets();

} // namespace devicelink
