#include "ModuleConnection.h"

#include "DeadPeerDetection.h"
#include "LinkErrors.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devicelink {

namespace {

std::string peerAddressOf(int descriptor)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&address), &length) < 0 || address.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) ? text : std::string{};
}

// A reset or a broken pipe is the module going away, as a module does; any
// other error means the system gave up on the link and the operator hears why.
bool isPeerLeaving(int errorNumber)
{
    return errorNumber == ECONNRESET || errorNumber == EPIPE;
}

// The system gave up on the link by itself (a dead or stalled peer, a lost
// route). A send that meets such an error only brings to light what the link
// already suffered, so it is reported as the link's own failure, the same
// whether the read notification or a command gets there first.
bool isGivenUpBySystem(int errorNumber)
{
    return errorNumber == ETIMEDOUT || errorNumber == EHOSTUNREACH || errorNumber == ENETUNREACH;
}

// Sends what the network takes now; -1 with errno on failure, 0 when full.
ssize_t sendSome(int descriptor, std::string_view bytes)
{
    for (;;) {
        const ssize_t sent = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return sent;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

} // namespace

ModuleConnection::ModuleConnection(int descriptor, QObject *parent)
    : QObject(parent)
    , m_descriptor(descriptor)
{
    try {
        enableDeadPeerDetection(m_descriptor);
    } catch (...) {
        ::close(m_descriptor);
        m_descriptor = -1;
        throw;
    }
    // Commands are a few dozen bytes and polling sends them back to back:
    // never hold one back waiting for the previous one's acknowledgement.
    const int noDelay = 1;
    ::setsockopt(m_descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    m_peerAddress = peerAddressOf(m_descriptor);

    m_readNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    m_quietTimer.setSingleShot(true);
    m_quietTimer.setInterval(kQuietTime);

    connect(m_readNotifier, &QSocketNotifier::activated, this, &ModuleConnection::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &ModuleConnection::onWritable);
    connect(&m_quietTimer, &QTimer::timeout, this, &ModuleConnection::giveUpWaiting);
}

ModuleConnection::~ModuleConnection()
{
    release();
}

bool ModuleConnection::sendText(std::string_view text)
{
    if (!isOpen())
        throw SocketError(ENOTCONN, "send");
    if (m_unsent.empty()) {
        const ssize_t sent = sendSome(m_descriptor, text);
        if (sent < 0) {
            const int error = errno;
            if (isGivenUpBySystem(error)) {
                endWithError(error);
                return false;
            }
            close();
            throw SocketError(error, "send");
        }
        text.remove_prefix(std::size_t(sent));
        if (text.empty())
            return true;
    }
    // What the network did not take waits, in order, for it to take more.
    m_unsent.append(text);
    m_writeNotifier->setEnabled(true);
    if (m_unsent.size() > kMaxWaiting) {
        close();
        return false;
    }
    return true;
}

std::string ModuleConnection::receiveText()
{
    if (m_ready.empty())
        return {};
    std::string text = std::move(m_ready.front());
    m_ready.pop_front();
    return text;
}

std::string ModuleConnection::remoteAddress() const
{
    return isOpen() ? m_peerAddress : std::string{};
}

void ModuleConnection::close()
{
    if (!isOpen())
        return;
    release();
    emit left();
}

void ModuleConnection::onReadable()
{
    // Everything that can be read at this moment, in one read; with nothing
    // queued, a read of one byte tells a closed or failed link from a spurious
    // wake-up.
    int available = 0;
    if (::ioctl(m_descriptor, FIONREAD, &available) < 0 || available < 1)
        available = 1;
    std::string bytes(std::size_t(available), '\0');
    ssize_t count;
    do {
        count = ::recv(m_descriptor, bytes.data(), bytes.size(), 0);
    } while (count < 0 && errno == EINTR);

    if (count > 0) {
        bytes.resize(std::size_t(count));
        emit bytesReceived(bytes);
        if (isOpen())
            received(bytes);
    } else if (count == 0) {
        peerLeft();
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        endWithError(errno);
    }
}

void ModuleConnection::onWritable()
{
    const ssize_t sent = sendSome(m_descriptor, m_unsent);
    if (sent < 0) {
        endWithError(errno);
        return;
    }
    m_unsent.erase(0, std::size_t(sent));
    if (m_unsent.empty())
        m_writeNotifier->setEnabled(false);
}

void ModuleConnection::received(std::string_view bytes)
{
    const bool startsWaiting = m_assembler.take(bytes, m_assembled);
    if (!m_assembler.isWaiting())
        m_quietTimer.stop();
    else if (startsWaiting)
        m_quietTimer.start();
    deliver();
}

void ModuleConnection::giveUpWaiting()
{
    m_assembler.flush(m_assembled);
    deliver();
}

void ModuleConnection::deliver()
{
    for (std::string &text : m_assembled)
        m_ready.push_back(std::move(text));
    m_assembled.clear();
    // One announcement a text, each read by its handler before the next.
    while (isOpen() && !m_ready.empty()) {
        const std::size_t before = m_ready.size();
        emit dataArrived();
        if (m_ready.size() == before)
            break; // nobody is reading: the texts keep for receiveText()
    }
}

void ModuleConnection::endWithError(int errorNumber)
{
    if (!isPeerLeaving(errorNumber))
        emit failed(errorNumber);
    peerLeft();
}

void ModuleConnection::peerLeft()
{
    // Announced while still open, so its handlers can still ask who it was.
    emit left();
    release();
}

void ModuleConnection::release()
{
    if (!isOpen())
        return;
    // The notifiers must let go of the descriptor before it closes. One of
    // them may be the caller, so they go once its signal has returned.
    for (QSocketNotifier *notifier : {std::exchange(m_readNotifier, nullptr), std::exchange(m_writeNotifier, nullptr)}) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    m_quietTimer.stop();
    m_assembler.clear();
    m_ready.clear();
    m_unsent.clear();
    ::close(std::exchange(m_descriptor, -1));
}

} // namespace devicelink
