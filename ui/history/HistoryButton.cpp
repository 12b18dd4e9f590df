#include "HistoryButton.h"

#include "HistoryWindow.h"
#include "StatusBarButton.h"

#include <QMainWindow>
#include <QScreen>

HistoryButton::HistoryButton(QMainWindow &window)
    : QObject(&window)
    , m_window(window)
{
    setObjectName(QStringLiteral("HistoryButton"));
    // An icon rather than the word, as the gear: the status text keeps its
    // room beside the link's widest warning.
    const StatusBarButton open{
        .objectName = QStringLiteral("bt_history"),
        .text = QStringLiteral("History"),
        .toolTip = QStringLiteral("History: what the module's channels did over time (%1)"),
        .shortcut = QKeySequence(Qt::CTRL | Qt::Key_H),
        // A clock turning back.
        .icon = StatusBarButton::ownIcon(QStringLiteral("history")),
        .themeIcon = QStringLiteral("document-open-recent"),
    };
    open.addTo(window, this, [this] { showHistoryWindow(); });
}

HistoryButton::~HistoryButton()
{
    delete m_view;
}

HistoryWindow *HistoryButton::historyWindow() const
{
    return m_view;
}

void HistoryButton::setHistoryFile(const QString &file)
{
    m_file = file;
    if (m_view)
        m_view->setHistoryFile(file);
}

void HistoryButton::showHistoryWindow()
{
    if (!m_view) {
        m_view = new HistoryWindow(&m_window);
        m_view->setHistoryFile(m_file);
        // On the console's screen, where it has room.
        if (const QScreen *screen = m_window.screen()) {
            const QRect room = screen->availableGeometry();
            QRect place(m_window.frameGeometry().topLeft(), m_view->size());
            place.moveRight(std::min(place.right(), room.right()));
            place.moveBottom(std::min(place.bottom(), room.bottom()));
            place.moveLeft(std::max(place.left(), room.left()));
            place.moveTop(std::max(place.top(), room.top()));
            m_view->move(place.topLeft());
        }
        emit historyWindowMade(m_view);
    }
    m_view->show();
    m_view->raise();
    m_view->activateWindow();
}
