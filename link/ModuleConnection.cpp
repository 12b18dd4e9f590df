#include "ModuleConnection.h"

#include "LinkErrors.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace devicelink {

namespace {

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

} // namespace

ModuleConnection::ModuleConnection(sys::Descriptor descriptor, QObject *parent)
    : QObject(parent)
    , m_descriptor(std::move(descriptor))
{
    if (const sys::Failure failure =
            sys::prepareModuleSocket(m_descriptor, kKeepAliveIdle, kKeepAliveInterval, kUserTimeout,
                                     kSendBufferBytes))
        throw SocketError(failure.errorNumber, failure.call);
    m_peerAddress = sys::peerAddress(m_descriptor);

    m_readNotifier = new QSocketNotifier(m_descriptor.get(), QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_descriptor.get(), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    m_quietTimer.setSingleShot(true);
    m_quietTimer.setInterval(kQuietTime);

    connect(m_readNotifier, &QSocketNotifier::activated, this, &ModuleConnection::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &ModuleConnection::onWritable);
    connect(&m_quietTimer, &QTimer::timeout, this, &ModuleConnection::giveUpWaiting);
    SilenceWatch::ofThisThread(kSilenceLook).add(this);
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
        const auto sent = sys::sendSome(m_descriptor, text);
        if (!sent.ok()) {
            const int error = sent.failure.errorNumber;
            if (isGivenUpBySystem(error)) {
                fail(error);
                return false;
            }
            end();
            throw SocketError(error, sent.failure.call);
        }
        m_bytesSent += sent.value;
        text.remove_prefix(sent.value);
        if (text.empty())
            return true;
    }
    if (m_unsent.size() + text.size() > kMaxUnsentBytes) {
        // The module has stopped reading: its firmware hangs with its TCP
        // stack still up, so no timeout of the system's would end the link
        // soon. Commands would only pile up behind its shut window.
        fail(ETIMEDOUT);
        return false;
    }
    // What the network did not take waits, in order, for it to take more.
    m_unsent.append(text);
    m_unsentEnds.push_back(m_bytesSent + m_unsent.size());
    m_writeNotifier->setEnabled(true);
    return true;
}

std::string ModuleConnection::remoteAddress() const
{
    return isOpen() ? m_peerAddress : std::string{};
}

void ModuleConnection::close()
{
    end();
}

void ModuleConnection::onReadable()
{
    const auto read = sys::receiveAll(m_descriptor);
    if (!read.ok()) {
        if (read.failure.errorNumber != EAGAIN)
            fail(read.failure.errorNumber);
        return;
    }
    if (read.value.empty()) {
        end();
        return;
    }
    m_lastRead = std::chrono::steady_clock::now();
    emit bytesReceived(read.value);
    if (isOpen())
        take(read.value);
}

void ModuleConnection::onWritable()
{
    const auto sent = sys::sendSome(m_descriptor, m_unsent);
    if (!sent.ok()) {
        fail(sent.failure.errorNumber);
        return;
    }
    m_unsent.erase(0, sent.value);
    m_bytesSent += sent.value;
    while (!m_unsentEnds.empty() && m_unsentEnds.front() <= m_bytesSent)
        m_unsentEnds.pop_front();
    if (m_unsent.empty()) {
        m_writeNotifier->setEnabled(false);
        emit drained();
    }
}

void ModuleConnection::lookForSilence()
{
    if (std::chrono::steady_clock::now() - m_lastRead < kSilenceLimit)
        return;
    const auto silence = sys::peerSilence(m_descriptor);
    if (silence.ok() && silence.value.awaitingAnswer && silence.value.silentFor >= kSilenceLimit)
        fail(ETIMEDOUT);
}

void ModuleConnection::take(std::string_view bytes)
{
    std::vector<std::string> texts;
    const protocol::ReplyAssembler::Taken taken = m_assembler.take(bytes, texts);
    // Only a module that has never ended a reply with a control byte has its
    // pieces decoded on a timer.
    if (!m_assembler.isWaiting() || m_assembler.hasSeenControlByte())
        m_quietTimer.stop();
    else if (taken.restartsQuietTime)
        m_quietTimer.start();
    // Said before the new reply shows, as it happened.
    if (taken.droppedBytes > 0)
        emit unfinishedReplyDropped(taken.droppedBytes);
    deliver(texts);
}

void ModuleConnection::giveUpWaiting()
{
    std::vector<std::string> texts;
    m_assembler.flush(texts);
    deliver(texts);
}

void ModuleConnection::deliver(std::vector<std::string> &texts)
{
    // A handler may end the link; what it leaves undelivered goes with it.
    for (const std::string &text : texts) {
        if (!isOpen())
            return;
        emit received(text);
    }
}

void ModuleConnection::fail(int errorNumber)
{
    if (!isOpen() || m_ending)
        return;
    if (!isPeerLeaving(errorNumber))
        emit failed(errorNumber);
    end();
}

void ModuleConnection::end()
{
    // A handler of the signals below may close the connection again.
    if (!isOpen() || std::exchange(m_ending, true))
        return;
    if (!m_unsentEnds.empty())
        emit commandsNotSent(int(m_unsentEnds.size()));
    if (m_assembler.isWaiting())
        emit unfinishedReplyDropped(m_assembler.waitingSize());
    // Announced while still open, so its handlers can still ask who it was.
    emit ended();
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
    SilenceWatch::ofThisThread(kSilenceLook).remove(this);
    m_assembler.clear();
    m_unsent.clear();
    m_unsentEnds.clear();
    m_descriptor.reset();
}

} // namespace devicelink
