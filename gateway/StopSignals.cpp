#include "StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGHUP too: a terminal that closes, or a reload asked of a gateway that
// has none yet, ends it as cleanly as a stop. A signal the starter left
// ignored (nohup ignores SIGHUP) stays ignored.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's writing end, for the handler, which can reach nothing else.
volatile std::sig_atomic_t g_writeEnd = -1;

extern "C" void onStopSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Non-blocking: a pipe already full of stops needs no more.
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("StopSignals: no pipe for the stop signals (errno %d)", errno);
    m_readEnd = ends[0];
    g_writeEnd = ends[1];

    m_notifier = new QSocketNotifier(m_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::onReadable);

    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // A system call the signal interrupts goes on, as without the handler.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kStopSignals) {
        struct sigaction before = {};
        if (::sigaction(signalNumber, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signalNumber, &action, nullptr);
        m_caught.push_back(signalNumber);
    }
}

StopSignals::~StopSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : m_caught)
        ::sigaction(signalNumber, &action, nullptr);
    ::close(g_writeEnd);
    g_writeEnd = -1;
    ::close(m_readEnd);
}

void StopSignals::onReadable()
{
    unsigned char bytes[16];
    const ssize_t count = ::read(m_readEnd, bytes, sizeof bytes);
    // Several stops before the loop came round are one stop.
    if (count > 0)
        emit stopRequested(bytes[0]);
}
