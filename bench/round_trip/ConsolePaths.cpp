/*
 * Drives the two round-trip paths that go through the console's own code, one with its link
 * classes alone and one with its whole window. In both, setUp listens on a free port, starts the
 * module thread with that port, waits for the connection and only then hooks the signal that leads
 * to finishOne. After that EventLoopPath::run calls send to begin a trip, and the hooked signal
 * ends it.
 */
#include "ConsolePaths.h"

#include "Commands.h"
#include "ModuleConnection.h"
#include "ReplyDecoder.h"
#include "Wait.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>
#include <exception>

namespace roundtrip {

namespace {

constexpr int kConnectTimeoutMs = 5000;

} // namespace

bool LinkOnly::setUp()
{
    m_server.setPort(0);
    try {
        m_server.open();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return false;
    }
    startModule(m_server.listeningPort());
    if (!waitUntil([this] { return m_server.activeConnections() > 0; }, kConnectTimeoutMs))
        return false;
    // connection(0) can be hooked only once the wait above has seen an active connection. Decode
    // gets this object as its sink, so a counter reply comes back through setCounter, which ends
    // the trip.
    QObject::connect(&m_server.connection(0), &devicelink::ModuleConnection::received, &m_server,
                     [this](const std::string &text) {
                         try {
                             protocol::Decode(text, *this);
                         } catch (const std::exception &) {
                         }
                     });
    return true;
}

void LinkOnly::tearDown()
{
    // The link is closed before the join, because joinModule blocks until the module's serve has
    // returned.
    m_server.close();
    joinModule();
}

void LinkOnly::send()
{
    static_cast<void>(m_sender.send(protocol::ReadCounterCommand(kChannel, std::string())));
}

void LinkOnly::setCounter(int channel, std::string_view)
{
    if (channel == kChannel)
        finishOne();
}

bool Window::setUp()
{
    m_console = std::make_unique<ConsoleDriver>();
    if (!m_console->show())
        return false;
    const quint16 port = m_console->listenOn(QStringLiteral("0"));
    if (port == 0)
        return false;
    startModule(port);
    auto *greeted = m_console->control<QCheckBox>(QStringLiteral("cb_output0"));
    auto *io = m_console->control<QGroupBox>(QStringLiteral("gb_io"));
    // Connected, and the reply to the greeting's Read all outputs is in.
    if (!waitUntil([&] { return io->isEnabled() && greeted->isChecked(); }, kConnectTimeoutMs))
        return false;
    m_read = m_console->control<QPushButton>(QStringLiteral("bt_counter_read%1").arg(kChannel));
    auto *field = m_console->control<QLineEdit>(QStringLiteral("ed_counter%1").arg(kChannel));
    if (!m_repaint)
        m_console->form().setUpdatesEnabled(false);
    // Hooked last, so that text set while the greeting is answered ends no trip. textChanged comes
    // only when the text differs, so each reply has to bring a new value: the same number twice
    // would leave the run waiting for its watchdog.
    QObject::connect(field, &QLineEdit::textChanged, field, [this] { finishOne(); });
    return true;
}

void Window::tearDown()
{
    m_console->stopListening();
    joinModule();
    const auto &boxes = ConsoleDriver::boxes();
    if (!boxes.empty())
        std::printf("  console error boxes: %zu, first: %s\n", boxes.size(), qPrintable(boxes.front().text));
    m_console.reset();
}

void Window::send()
{
    m_read->click();
}

} // namespace roundtrip
