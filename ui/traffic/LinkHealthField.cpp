#include "LinkHealthField.h"

#include <QPalette>
#include <QTimer>

namespace {

// Dark text on amber: reads as a warning in light and dark themes alike. Not
// bold: the status text beside it keeps room for the longest address. Set
// through the palette, not a style sheet: a style sheet taken off again
// leaves the label in the application's font instead of the status bar's.
const QColor kWarningText(0x00, 0x00, 0x00);
const QColor kWarningBackground(0xff, 0xc1, 0x07);
constexpr int kWarningPadding = 3;

} // namespace

LinkHealthField::LinkHealthField(QWidget *parent)
    : QLabel(parent)
    , m_refresh(new QTimer(this))
{
    setObjectName(QStringLiteral("lb_link_health"));
    m_refresh->setInterval(kRefreshInterval);
    connect(m_refresh, &QTimer::timeout, this, &LinkHealthField::refresh);
}

void LinkHealthField::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void LinkHealthField::moduleConnected()
{
    m_health.moduleConnected();
    m_refresh->start();
    refresh();
}

void LinkHealthField::moduleLeft()
{
    m_health.moduleLeft();
    m_refresh->stop();
    refresh();
}

void LinkHealthField::commandSent()
{
    // Shown by the next refresh: a warning takes seconds to become due.
    m_health.commandSent(m_clock());
}

void LinkHealthField::replyReceived()
{
    m_health.replyReceived(m_clock());
    // The warning goes as soon as the module answers; while it answers, the
    // next refresh will do, so fast polling does not redraw the field per reply.
    if (m_shown.state != LinkHealth::State::Answering)
        refresh();
}

void LinkHealthField::refresh()
{
    const LinkHealth::Shown shown = m_health.shown(m_clock());
    if (shown == m_shown)
        return;
    if (shown.warning() != m_shown.warning())
        showWarningLook(shown.warning());
    m_shown = shown;
    setText(shown.text);
}

void LinkHealthField::showWarningLook(bool warning)
{
    if (warning) {
        QPalette amber = palette();
        amber.setColor(QPalette::WindowText, kWarningText);
        amber.setColor(QPalette::Window, kWarningBackground);
        setPalette(amber);
        setContentsMargins(kWarningPadding, 0, kWarningPadding, 0);
    } else {
        // Back to what the status bar hands down.
        setPalette(QPalette());
        setContentsMargins(0, 0, 0, 0);
    }
    setAutoFillBackground(warning);
}
