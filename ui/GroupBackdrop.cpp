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
}

void GroupBackdrop::standInFront(QWidget *control)
{
    Q_ASSERT(control->parentWidget() == m_group);
    control->setAttribute(Qt::WA_OpaquePaintEvent);
    control->installEventFilter(this);
    m_pieces[control] = {};
    connect(control, &QObject::destroyed, this, [this, control] { m_pieces.erase(control); });
}

void GroupBackdrop::paintBehind(QPainter &painter, const QWidget *control)
{
    if (m_pieces.contains(control))
        painter.drawPixmap(0, 0, pieceBehind(control));
    else
        render(painter, control);
}

bool GroupBackdrop::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_group) {
        // Counted only: each piece is painted when its control next needs
        // it, which may be before the group paints itself (opaque controls
        // that nothing overlaps are painted first).
        if (changesTheGroupsLook(event->type()))
            ++m_generation;
    } else if (event->type() == QEvent::Paint) {
        // Runs inside the control's paint event, before the control paints.
        auto *control = static_cast<QWidget *>(watched);
        QPainter painter(control);
        painter.setClipRegion(static_cast<QPaintEvent *>(event)->region());
        paintBehind(painter, control);
    }
    return false;
}

const QPixmap &GroupBackdrop::pieceBehind(const QWidget *control)
{
    Piece &piece = m_pieces[control];
    const qreal ratio = control->devicePixelRatioF();
    if (piece.generation != m_generation || piece.geometry != control->geometry()
        || piece.pixmap.devicePixelRatio() != ratio) {
        piece.pixmap = QPixmap(control->size() * ratio);
        piece.pixmap.setDevicePixelRatio(ratio);
        QPainter painter(&piece.pixmap);
        render(painter, control);
        piece.geometry = control->geometry();
        piece.generation = m_generation;
    }
    return piece.pixmap;
}

void GroupBackdrop::render(QPainter &painter, const QWidget *control) const
{
    // What the ancestors paint there, from the window down: the group's own
    // background shows only where it fills one in.
    std::vector<QWidget *> ancestors;
    for (QWidget *widget = m_group; !widget->isWindow();) {
        widget = widget->parentWidget();
        ancestors.push_back(widget);
    }
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        QWidget *ancestor = *it;
        const QRect area(control->mapTo(ancestor, QPoint()), control->size());
        ancestor->render(&painter, QPoint(), area, ownPaint(ancestor));
    }
    // The group's frame and title, without any of its controls.
    m_group->render(&painter, QPoint(), QRegion(control->geometry()), ownPaint(m_group));
}
