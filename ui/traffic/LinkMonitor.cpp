#include "LinkMonitor.h"

#include "ErrorReporter.h"
#include "LinkHealthField.h"
#include "ModuleSession.h"
#include "StatusBarButton.h"
#include "TrafficView.h"

#include <QMainWindow>
#include <QScreen>
#include <QStatusBar>

namespace {

// Room between the console and the traffic view placed beside it.
constexpr int kWindowGap = 8;

} // namespace

LinkMonitor::LinkMonitor(QMainWindow &window, ModuleSession &session)
    : QObject(&window)
    , m_window(window)
    , m_session(session)
{
    setObjectName(QStringLiteral("LinkMonitor"));
    QStatusBar *bar = window.statusBar();
    // Permanent widgets sit right of the status text and leave it as it is.
    // No taller than a line of the bar's text, so the bar keeps its height.
    m_health = new LinkHealthField(bar);
    m_health->setMaximumHeight(bar->fontMetrics().height());
    bar->addPermanentWidget(m_health);

    const StatusBarButton openView{
        .objectName = QStringLiteral("bt_traffic"),
        .text = QStringLiteral("Traffic"),
        .toolTip = QStringLiteral("Traffic: what goes over the link (%1)"),
        .shortcut = QKeySequence(Qt::CTRL | Qt::Key_T),
        // Two arrows, one each way, rather than the word: the status text
        // keeps its room beside the link's widest warning, Traffic, History
        // and the gear.
        .icon = StatusBarButton::ownIcon(QStringLiteral("traffic")),
        .themeIcon = QStringLiteral("network-transmit-receive"),
    };
    openView.addTo(window, this, [this] { showTrafficView(); });

    connect(&ErrorReporter::instance(), &ErrorReporter::boxShown, this,
            [this](ErrorReporter::Box box, const QString &text) {
                m_session.record().event(box == ErrorReporter::Box::Error ? TrafficRecord::Kind::Error
                                                                           : TrafficRecord::Kind::Message,
                                         text);
            });

    connect(&m_session, &ModuleSession::commandSent, m_health, &LinkHealthField::commandSent);
    connect(&m_session, &ModuleSession::bytesReceived, m_health, &LinkHealthField::replyReceived);
    // The field, not this monitor: the connection lasts as long as the field.
    connect(&m_session, &ModuleSession::linkEvent, m_health, [health = m_health](const LinkEvent &event) {
        switch (event.kind) {
        case LinkEvent::Kind::Connected:
            health->moduleConnected();
            break;
        case LinkEvent::Kind::Disconnected:
        case LinkEvent::Kind::StoppedListening:
            health->moduleLeft();
            break;
        default:
            break;
        }
    });
}

LinkMonitor::~LinkMonitor()
{
    // The view shows the record: it goes first.
    delete m_view;
}

void LinkMonitor::showTrafficView()
{
    if (!m_view) {
        m_view = new TrafficView(m_session.record(), m_session.statistics(), &m_window);
        m_view->watchBroker(m_brokerSet, m_broker);
        // Beside the console rather than over it, where the screen has room.
        const QRect console = m_window.frameGeometry();
        const QRect beside(console.topRight() + QPoint(kWindowGap, 0), m_view->size());
        if (const QScreen *screen = m_window.screen(); screen && screen->availableGeometry().contains(beside))
            m_view->move(beside.topLeft());
        emit trafficViewMade(m_view);
    }
    m_view->show();
    m_view->raise();
    m_view->activateWindow();
}

void LinkMonitor::watchBroker(const QString &broker, const MqttClient *client)
{
    m_brokerSet = broker;
    m_broker = client;
    if (m_view)
        m_view->watchBroker(broker, client);
}
