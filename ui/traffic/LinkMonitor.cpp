#include "LinkMonitor.h"

#include "ErrorReporter.h"
#include "LinkEvents.h"
#include "LinkHealthField.h"
#include "ModuleConnection.h"
#include "ModuleServer.h"
#include "TrafficView.h"

#include <QKeySequence>
#include <QMainWindow>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QToolButton>

#include <cstring>

namespace {

const QKeySequence kShowTraffic(Qt::CTRL | Qt::Key_T);

QString eventText(std::string_view start)
{
    return QString::fromLatin1(start.data(), qsizetype(start.size()));
}

// Room between the console and the traffic view placed beside it.
constexpr int kWindowGap = 8;

} // namespace

LinkMonitor::LinkMonitor(QMainWindow &window, devicelink::ModuleServer &server, PasswordSource password)
    : QObject(&window)
    , m_window(window)
    , m_server(server)
    , m_password(std::move(password))
    , m_refused([this](const QString &text) { m_record.event(TrafficRecord::Kind::Link, text); })
{
    setObjectName(QStringLiteral("LinkMonitor"));
    QStatusBar *bar = window.statusBar();
    // Permanent widgets sit right of the status text and leave it as it is.
    // No taller than a line of the bar's text, so the bar keeps its height.
    const int lineHeight = bar->fontMetrics().height();
    m_health = new LinkHealthField(bar);
    m_health->setMaximumHeight(lineHeight);
    bar->addPermanentWidget(m_health);

    m_openView = new QToolButton(bar);
    m_openView->setObjectName(QStringLiteral("bt_traffic"));
    m_openView->setText(QStringLiteral("Traffic"));
    m_openView->setToolTip(QStringLiteral("Show what goes over the link (%1)")
                               .arg(kShowTraffic.toString(QKeySequence::NativeText)));
    m_openView->setAutoRaise(true);
    m_openView->setMaximumHeight(lineHeight);
    // Outside the window's tab order, which stays as it was; Ctrl+T reaches it.
    m_openView->setFocusPolicy(Qt::NoFocus);
    bar->addPermanentWidget(m_openView);
    connect(m_openView, &QToolButton::clicked, this, &LinkMonitor::showTrafficView);

    auto *shortcut = new QShortcut(kShowTraffic, &window);
    connect(shortcut, &QShortcut::activated, this, &LinkMonitor::showTrafficView);

    connect(&ErrorReporter::instance(), &ErrorReporter::boxShown, this,
            [this](ErrorReporter::Box box, const QString &text) {
                m_record.event(box == ErrorReporter::Box::Error ? TrafficRecord::Kind::Error
                                                                 : TrafficRecord::Kind::Message,
                               text);
            });
    m_record.addLineListener([this](const TrafficRecord::Line &line) { m_auditLog.append(line); });
    m_record.addLineListener([this](const TrafficRecord::Line &line) { m_statistics.add(line); });
    connect(&m_server, &devicelink::ModuleServer::listening, this, &LinkMonitor::onListening);
    connect(&m_server, &devicelink::ModuleServer::clientRefused, this, [this](const std::string &address) {
        m_refused.refused(RefusedClients::Reason::NotTheModuleAddress, address);
    });
}

LinkMonitor::~LinkMonitor()
{
    // The view shows the record: it goes first.
    delete m_view;
    // Counts of refused clients not yet written go into the log as the
    // console closes.
    m_refused.flush();
}

void LinkMonitor::commandSent(std::string_view command, std::string_view password, bool fromPolling)
{
    m_record.command(command, password, fromPolling);
    m_health->commandSent();
}

void LinkMonitor::received(const std::string &bytes)
{
    m_record.read(bytes, m_password());
    m_health->replyReceived();
}

void LinkMonitor::stoppedListening()
{
    m_refused.flush();
    m_record.event(TrafficRecord::Kind::Link, eventText(linkevent::kStoppedListening));
    m_health->moduleLeft();
}

void LinkMonitor::showTrafficView()
{
    if (!m_view) {
        m_view = new TrafficView(m_record, m_statistics, &m_window);
        // Beside the console rather than over it, where the screen has room.
        const QRect console = m_window.frameGeometry();
        const QRect beside(console.topRight() + QPoint(kWindowGap, 0), m_view->size());
        if (const QScreen *screen = m_window.screen(); screen && screen->availableGeometry().contains(beside))
            m_view->move(beside.topLeft());
    }
    m_view->show();
    m_view->raise();
    m_view->activateWindow();
}

void LinkMonitor::setLogFolder(const QString &folder)
{
    m_auditLog.setFolder(folder);
}

void LinkMonitor::onListening()
{
    const std::string &module = m_server.moduleAddress();
    m_record.event(TrafficRecord::Kind::Link,
                   QStringLiteral("listening on port %1, %2")
                       .arg(m_server.listeningPort())
                       .arg(module.empty() ? QStringLiteral("a module may connect from any address")
                                           : QStringLiteral("only a module from %1 is served")
                                                 .arg(QString::fromStdString(module))));
}

void LinkMonitor::moduleConnected(devicelink::ModuleConnection &connection)
{
    using devicelink::ModuleConnection;
    m_record.event(TrafficRecord::Kind::Link,
                   eventText(linkevent::kModuleConnected) + QString::fromStdString(connection.remoteAddress()));
    m_health->moduleConnected();

    // Reads as they came off the network, pieces and all, before the link
    // puts replies together.
    connect(&connection, &ModuleConnection::bytesReceived, this, &LinkMonitor::received);
    connect(&connection, &ModuleConnection::failed, this, &LinkMonitor::onModuleFailed);
    connect(&connection, &ModuleConnection::commandsNotSent, this, &LinkMonitor::onCommandsNotSent);
    connect(&connection, &ModuleConnection::unfinishedReplyDropped, this, [this](std::size_t bytes) {
        m_record.event(TrafficRecord::Kind::Link,
                       QStringLiteral("unfinished reply dropped (%1 bytes without their terminator)").arg(bytes));
    });
    connect(&connection, &ModuleConnection::ended, this, [this] {
        m_record.event(TrafficRecord::Kind::Link, eventText(linkevent::kModuleLeft));
        m_health->moduleLeft();
    });
}

void LinkMonitor::clientTurnedAway(const devicelink::ModuleConnection &connection)
{
    m_refused.refused(RefusedClients::Reason::ModuleServed, connection.remoteAddress());
}

void LinkMonitor::onModuleFailed(int errorNumber)
{
    // A dead link, noticed by the system (a reset, a timeout).
    m_record.event(TrafficRecord::Kind::Link, eventText(linkevent::kLinkFailed)
                                                  + QStringLiteral("%1 (%2)")
                                                        .arg(QString::fromLocal8Bit(std::strerror(errorNumber)))
                                                        .arg(errorNumber));
}

void LinkMonitor::onCommandsNotSent(int count)
{
    m_record.markNotSent(count);
    m_record.event(TrafficRecord::Kind::Link,
                   QString::number(count) + eventText(linkevent::kCommandsNotSent));
}
