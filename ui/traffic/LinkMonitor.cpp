#include "LinkMonitor.h"

#include "ErrorReporter.h"
#include "LinkHealthField.h"
#include "ModuleSession.h"
#include "TrafficView.h"

#include <QKeySequence>
#include <QMainWindow>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QToolButton>

namespace {

const QKeySequence kShowTraffic(Qt::CTRL | Qt::Key_T);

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

TrafficRecord &LinkMonitor::record()
{
    return m_session.record();
}

const LinkStatistics &LinkMonitor::statistics() const
{
    return m_session.statistics();
}

void LinkMonitor::showTrafficView()
{
    if (!m_view) {
        m_view = new TrafficView(m_session.record(), m_session.statistics(), &m_window);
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
    m_session.setLogFolder(folder);
}
