#include "GroupBackdrop.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <vector>

namespace {

// What changes how the group looks behind its controls. Anything a control
// changes (its text, its state) it paints itself over the backdrop. The
// console's groups keep their titles; a retitled group would need these to
// include the title.
bool changesTheGroupsLook(QEvent::Type type)
{
    switch (type) {
    case QEvent::Resize:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange: // the inactive colours may differ
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
        return true;
    default:
        return false;
    }
}

// A widget's own painting, without its children, with its background where
// the screen shows one.
QWidget::RenderFlags ownPaint(const QWidget *widget)
{
    return widget->isWindow() || widget->autoFillBackground() ? QWidget::DrawWindowBackground : QWidget::RenderFlags();
}

} // namespace

GroupBackdrop::GroupBackdrop(QWidget *group)
    : QObject(group)
    , m_group(group)
{
    m_group->installEventFilter(this);
    m_inUse = m_group->isEnabled();
}

void GroupBackdrop::add(QWidget *control)
{
    Q_ASSERT(control->parentWidget() == m_group);
    if (m_pieces.contains(control))
        return;
    m_pieces[control].control = control;
    control->setAttribute(Qt::WA_OpaquePaintEvent, m_inUse);
    connect(control, &QObject::destroyed, this, [this, control] { m_pieces.erase(control); });
}

void GroupBackdrop::remove(QWidget *control)
{
    if (m_pieces.erase(control) == 0)
        return;
    control->setAttribute(Qt::WA_OpaquePaintEvent, false);
    control->removeEventFilter(this);
    disconnect(control, &QObject::destroyed, this, nullptr);
}

void GroupBackdrop::standInFront(QWidget *control)
{
    add(control);
    control->installEventFilter(this);
}

void GroupBackdrop::putInUse()
{
    m_inUse = true;
    for (auto &[key, piece] : m_pieces)
        piece.control->setAttribute(Qt::WA_OpaquePaintEvent);
}

void GroupBackdrop::paintBehind(QPainter &painter, const QWidget *control)
{
    const auto it = m_pieces.find(control);
    Q_ASSERT(it != m_pieces.end());
    const Piece &piece = it->second;
    if (piece.generation != m_generation || piece.geometry != control->geometry()
        || piece.pixmap.devicePixelRatio() != control->devicePixelRatioF())
        cutPieces();
    painter.drawPixmap(0, 0, piece.pixmap);
}

bool GroupBackdrop::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_group) {
        // Counted only: the pieces are cut anew when a control next needs
        // one, which may be before the group paints itself (opaque controls
        // that nothing overlaps are painted first).
        if (changesTheGroupsLook(event->type()))
            ++m_generation;
        if (event->type() == QEvent::EnabledChange && m_group->isEnabled() && !m_inUse)
            putInUse();
    } else if (event->type() == QEvent::Paint && m_inUse) {
        // Runs inside the control's paint event, before the control paints.
        auto *control = static_cast<QWidget *>(watched);
        QPainter painter(control);
        painter.setClipRegion(static_cast<QPaintEvent *>(event)->region());
        paintBehind(painter, control);
    }
    return false;
}

void GroupBackdrop::cutPieces()
{
    QRect area;
    for (const auto &[control, piece] : m_pieces)
        area |= control->geometry();
    const qreal ratio = m_group->devicePixelRatioF();
    QPixmap picture(area.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    {
        QPainter painter(&picture);
        // What the ancestors paint there, from the window down: the group's
        // own background shows only where it fills one in.
        std::vector<QWidget *> ancestors;
        for (QWidget *widget = m_group; !widget->isWindow();) {
            widget = widget->parentWidget();
            ancestors.push_back(widget);
        }
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
            QWidget *ancestor = *it;
            const QRect inAncestor(m_group->mapTo(ancestor, area.topLeft()), area.size());
            ancestor->render(&painter, QPoint(), inAncestor, ownPaint(ancestor));
        }
        // The group's frame and title, without any of its controls.
        m_group->render(&painter, QPoint(), area, ownPaint(m_group));
    }
    for (auto &[control, piece] : m_pieces) {
        const QRect geometry = control->geometry();
        const QRectF source(QPointF(geometry.topLeft() - area.topLeft()) * ratio, QSizeF(geometry.size()) * ratio);
        piece.pixmap = picture.copy(source.toAlignedRect());
        piece.pixmap.setDevicePixelRatio(ratio);
        piece.geometry = geometry;
        piece.generation = m_generation;
    }
}
