#include "LinkHealthField.h"

#include <QTimer>

namespace {

// Dark text on amber: reads as a warning in light and dark themes alike. Not
// bold: the status text beside it keeps room for the longest address.
constexpr auto kWarningStyle = "QLabel { color: #000000; background-color: #ffc107; padding: 0px 3px; }";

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
        setStyleSheet(shown.warning() ? QString::fromLatin1(kWarningStyle) : QString());
    m_shown = shown;
    setText(shown.text);
}
