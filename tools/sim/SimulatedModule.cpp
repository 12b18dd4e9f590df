#include "SimulatedModule.h"

#include <QHostAddress>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Replies end in control bytes and commands may hold anything: show those as
// escapes so every command and reply stays on one line.
std::string printable(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

void printLine(std::FILE *stream, const std::string &line)
{
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// 0 would mean no limit: one byte is the least Qt can be told to hold.
constexpr qint64 kPausedReadBuffer = 1;

// The local address to bind to before connecting to host: of the host's
// protocol when it is an address, else either.
QHostAddress anyAddressFor(const QString &host)
{
    const QHostAddress address(host);
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return QHostAddress(QHostAddress::AnyIPv4);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QHostAddress(QHostAddress::AnyIPv6);
    return QHostAddress(QHostAddress::Any);
}

} // namespace

SimulatedModule::SimulatedModule(const SimulatedModuleOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_responder(options.password.toStdString(), options.terminator)
{
    m_options.password.clear(); // the responder keeps the one copy it needs
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(kDefaultRetryDelay);
    m_demoTimer.setInterval(kDemoStepInterval);
    m_foldTimer.setInterval(kRefusalFold);
    m_sender.setSplit(options.splitBytes, options.splitGap);
    m_sender.setReplyDelay(options.replyDelay);

    connect(&m_socket, &QTcpSocket::connected, this, &SimulatedModule::onConnected);
    connect(&m_socket, &QTcpSocket::stateChanged, this, &SimulatedModule::onStateChanged);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &SimulatedModule::onErrorOccurred);
    connect(&m_socket, &QTcpSocket::readyRead, this, &SimulatedModule::onReadyRead);
    connect(&m_retryTimer, &QTimer::timeout, this, &SimulatedModule::connectToConsole);
    connect(&m_demoTimer, &QTimer::timeout, this, &SimulatedModule::stepInputsDemo);
    connect(&m_foldTimer, &QTimer::timeout, this, &SimulatedModule::endFold);
}

SimulatedModule::~SimulatedModule()
{
    // Closing the socket while this object is half destroyed must not call back into it.
    m_socket.disconnect(this);
    m_socket.abort();
}

void SimulatedModule::start()
{
    if (m_running)
        return;
    m_running = true;
    if (m_options.inputsDemo)
        m_demoTimer.start();
    connectToConsole();
}

void SimulatedModule::stop()
{
    m_running = false;
    m_retryTimer.stop();
    m_demoTimer.stop();
    m_socket.abort();
}

void SimulatedModule::dropLink()
{
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        m_socket.disconnectFromHost(); // replies already written still go out
    else
        m_socket.abort();
}

void SimulatedModule::setRetryDelay(std::chrono::milliseconds delay)
{
    m_retryTimer.setInterval(delay);
}

std::chrono::milliseconds SimulatedModule::retryDelay() const
{
    return m_retryTimer.intervalAsDuration();
}

void SimulatedModule::setSplit(int bytes, std::chrono::milliseconds gap)
{
    m_sender.setSplit(bytes, gap);
}

int SimulatedModule::splitBytes() const
{
    return m_sender.splitBytes();
}

std::chrono::milliseconds SimulatedModule::splitGap() const
{
    return m_sender.splitGap();
}

qsizetype SimulatedModule::replyBytesWaiting() const
{
    return m_sender.waitingBytes();
}

void SimulatedModule::setAnswering(bool answering)
{
    m_responder.setAnswering(answering);
}

bool SimulatedModule::isAnswering() const
{
    return m_responder.answering();
}

void SimulatedModule::setReading(bool reading)
{
    if (reading == m_reading)
        return;
    m_reading = reading;
    // Not calling read() is not enough: on every read notification Qt moves
    // all the kernel holds into its own buffer. Once that buffer is full Qt
    // leaves the bytes in the kernel, whose receive window then closes.
    m_socket.setReadBufferSize(reading ? 0 : kPausedReadBuffer);
    // The byte Qt took before it stopped brings no new notification.
    if (reading && m_socket.bytesAvailable() > 0)
        onReadyRead();
}

quint16 SimulatedModule::outputs() const
{
    return m_responder.state().outputs();
}

quint16 SimulatedModule::inputs() const
{
    return m_responder.state().inputs();
}

quint32 SimulatedModule::counter(int channel) const
{
    return m_responder.state().counter(channel);
}

sim::Counters SimulatedModule::counters() const
{
    return m_responder.state().counters();
}

void SimulatedModule::setOutputs(quint16 outputs)
{
    m_responder.state().setOutputs(outputs);
}

void SimulatedModule::setInputs(quint16 inputs)
{
    m_responder.state().setInputs(inputs);
}

void SimulatedModule::setCounter(int channel, quint32 value)
{
    m_responder.state().setCounter(channel, value);
}

void SimulatedModule::stepInputsDemo()
{
    m_responder.state().setInputs(m_demo.next());
}

void SimulatedModule::connectToConsole()
{
    if (!m_running || m_socket.state() != QAbstractSocket::UnconnectedState)
        return;
    prepareReceiveBuffer(); // its own failure is not one to reach the console
    m_connecting = true;
    m_socket.connectToHost(m_options.host, m_options.port);
}

void SimulatedModule::prepareReceiveBuffer()
{
    // The window scale is agreed on in the handshake, so SO_RCVBUF must be on
    // the socket before it connects; binding creates the socket early. After
    // a refused attempt Qt keeps that socket, option and all, for the next.
    if (m_options.receiveBufferSize <= 0 || m_socket.socketDescriptor() != -1)
        return;
    if (!m_socket.bind(anyAddressFor(m_options.host))) {
        printLine(stderr, QStringLiteral("cannot set the receive buffer size (%1); connecting with the default")
                              .arg(m_socket.errorString())
                              .toStdString());
        return;
    }
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, m_options.receiveBufferSize);
}

void SimulatedModule::onConnected()
{
    m_linked = true;
    m_connecting = false;
    m_failureReported = false;
    // Nagle off: a small reply, or each piece of a split one, leaves at once
    // in a segment of its own instead of waiting for the console's ACK.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_responder.startLink();
    note(QStringLiteral("linked to console at %1:%2").arg(m_options.host).arg(m_options.port));
    emit connected();
}

void SimulatedModule::onStateChanged(QAbstractSocket::SocketState state)
{
    if (state != QAbstractSocket::UnconnectedState)
        return;
    m_sender.clear();
    if (m_linked) {
        m_linked = false;
        note(QStringLiteral("link closed"));
        emit disconnected();
    }
    if (m_running)
        m_retryTimer.start();
}

void SimulatedModule::onErrorOccurred()
{
    // Errors of a link, the console closing it included, end in a reconnect
    // anyway; only failing to reach the console is news.
    if (!m_connecting)
        return;
    m_connecting = false;
    emit connectFailed(m_socket.errorString());
    if (m_failureReported)
        return;
    m_failureReported = true;
    printLine(stderr, QStringLiteral("console at %1:%2 not reachable (%3); retrying every %4 ms")
                          .arg(m_options.host)
                          .arg(m_options.port)
                          .arg(m_socket.errorString())
                          .arg(m_retryTimer.interval())
                          .toStdString());
}

void SimulatedModule::onReadyRead()
{
    if (!m_reading)
        return; // the bytes wait where they are until reading resumes
    const QByteArray received = m_socket.readAll();
    for (const auto &exchange : m_responder.receive(
             std::string_view(received.constData(), static_cast<std::size_t>(received.size())))) {
        if (exchange.answered())
            m_sender.send(bytes(exchange.reply));
        report(exchange);
    }
}

void SimulatedModule::report(const sim::Exchange &exchange)
{
    if (exchange.answered()) {
        if (!m_options.quiet) {
            printLine(stdout, "<- " + printable(exchange.command));
            printLine(stdout, "-> " + printable(exchange.reply));
        }
        emit commandHandled(bytes(exchange.command), bytes(exchange.reply));
    } else {
        reportRefusal(exchange.command, exchange.rejection);
        emit commandRejected(bytes(exchange.command), QString::fromStdString(exchange.rejection));
    }
}

void SimulatedModule::reportRefusal(const std::string &command, const std::string &reason)
{
    // A console that polls with another password is refused a dozen times a
    // second: quiet, a person reads the reason once, then how often.
    if (m_options.quiet && m_foldTimer.isActive() && reason == m_foldReason) {
        ++m_folded;
        return;
    }
    if (m_options.quiet) {
        if (m_foldTimer.isActive())
            endFold();
        m_foldReason = reason;
        m_foldTimer.start();
    }
    printLine(stderr, "no reply to " + printable(command) + ": " + reason);
}

void SimulatedModule::endFold()
{
    if (m_folded == 0) {
        // The run is over: the next refusal is said in full.
        m_foldTimer.stop();
        return;
    }
    printLine(stderr, "no reply to " + std::to_string(m_folded) + " more commands: " + m_foldReason);
    m_folded = 0;
}

void SimulatedModule::note(const QString &line) const
{
    if (!m_options.quiet)
        printLine(stdout, line.toStdString());
}
