#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// Every system call of the link stands in this file and its .cpp, so that the
// console moves to another system by porting these few functions. Nothing
// here knows of Qt: results carry the errno and the name of the failing call,
// and the link turns them into the errors and events the window shows.
namespace devicelink::sys {

// An open descriptor, closed when its owner goes. Move-only, so no path,
// an exception's included, can leak one or close one twice.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { reset(); }

    Descriptor(Descriptor &&other) noexcept : m_fd(other.release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset();

private:
    int m_fd = -1;
};

// A failed call: its errno and its name ("bind", "send"), or no failure.
struct Failure
{
    int errorNumber = 0;
    const char *call = "";

    explicit operator bool() const { return errorNumber != 0; }
};

template<typename T>
struct Result
{
    T value{};
    Failure failure;

    bool ok() const { return !failure; }
};

// A TCP socket on every IPv4 address at the port, non-blocking, with address
// reuse so that Listen may follow Stop Listen while old connections linger.
// Fails naming "socket", "setsockopt" or "bind".
Result<Descriptor> bindTcp(std::uint16_t port);

// The same at one numeric address, IPv4 ("10.0.0.5") or IPv6 ("::1"); an
// empty address is every address of both kinds (one IPv6 socket that takes
// IPv4 too). Names are not looked up: that could block. An address that is
// no number fails naming "inet_pton" with EINVAL.
Result<Descriptor> bindTcpAt(const std::string &address, std::uint16_t port);

// Starts listening on a bound socket (which may come from elsewhere: it is
// made non-blocking here). One that listens already, as the port helper's
// does, listens on with this backlog. Fails naming "listen".
Failure listenOn(const Descriptor &socket, int backlog);

// Another descriptor of the same open socket, closed on exec: what is done
// through one (listening, accepting) is done on both, and the socket stays
// open until both are closed. Fails naming "fcntl".
Result<Descriptor> duplicate(int descriptor);

// The port a socket is bound to, 0 when it cannot be told.
std::uint16_t localPort(const Descriptor &socket);

// Takes one pending connection, non-blocking. EAGAIN in the failure means
// none is pending. EINTR is retried here.
Result<Descriptor> acceptFrom(const Descriptor &listening);

// What a module connection needs from the system: no delay for small
// commands, keepalive probing so that a silent peer is asked whether it is
// still there, and a send buffer of about sendBuffer bytes (the system may
// round it, Linux doubles it for its own bookkeeping) in place of one that
// grows to megabytes behind a module that reads slowly. Fails naming
// "setsockopt".
Failure prepareModuleSocket(const Descriptor &connection, std::chrono::seconds keepAliveIdle,
                            std::chrono::seconds keepAliveInterval, std::chrono::milliseconds userTimeout,
                            int sendBuffer);

// Sends what the network takes now; 0 when it takes nothing yet. Fails
// naming "send".
Result<std::size_t> sendSome(const Descriptor &connection, std::string_view bytes);

// Everything that can be read now. An empty text with no failure means the
// peer closed its side; EAGAIN in the failure means nothing was there.
Result<std::string> receiveAll(const Descriptor &connection);

// The peer's IPv4 address in dotted decimal, also when it reached an IPv6
// socket; an IPv6 peer's in its usual text. Empty when it cannot be told.
std::string peerAddress(const Descriptor &connection);

// What the system knows of whether the peer still answers.
struct PeerSilence
{
    // Since anything (data or an acknowledgement) last came from the peer.
    std::chrono::milliseconds silentFor{0};
    // Something is being asked of the peer right now: sent bytes await its
    // acknowledgement, or keepalive or window probes are out.
    bool awaitingAnswer = false;
};
Result<PeerSilence> peerSilence(const Descriptor &connection);

// Whether this process could open `count` more descriptors right now. Opens
// and closes them again; a window must not be opened while this fails, since
// the window system's shared memory needs descriptors of its own.
bool descriptorsToSpare(int count);

} // namespace devicelink::sys
