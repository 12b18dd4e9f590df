#include "GroupBackdrop.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <vector>

namespace {

// What changes how the group looks behind its controls. Anything a control
// changes (its text, its state) it paints itself over the picture. The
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
}

void GroupBackdrop::paintBehind(QPainter &painter, const QWidget *control)
{
    const QPixmap &backdrop = picture();
    const qreal ratio = backdrop.devicePixelRatio();
    const QRectF behind(QPointF(control->pos()) * ratio, QSizeF(control->size()) * ratio);
    painter.drawPixmap(QPointF(0, 0), backdrop, behind);
}

std::uint64_t GroupBackdrop::generation()
{
    picture();
    return m_generation;
}

bool GroupBackdrop::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_group) {
        // Marked only: the picture is painted when a control next needs it,
        // which may be before the group paints itself (opaque controls that
        // nothing overlaps are painted first).
        if (changesTheGroupsLook(event->type()))
            m_stale = true;
    } else if (event->type() == QEvent::Paint) {
        // Runs inside the control's paint event, before the control paints.
        auto *control = static_cast<QWidget *>(watched);
        QPainter painter(control);
        painter.setClipRegion(static_cast<QPaintEvent *>(event)->region());
        paintBehind(painter, control);
    }
    return false;
}

const QPixmap &GroupBackdrop::picture()
{
    const qreal ratio = m_group->devicePixelRatioF();
    if (m_stale || m_picture.size() != m_group->size() * ratio || m_picture.devicePixelRatio() != ratio) {
        m_picture = QPixmap(m_group->size() * ratio);
        m_picture.setDevicePixelRatio(ratio);
        paintPicture();
        m_stale = false;
        ++m_generation;
    }
    return m_picture;
}

void GroupBackdrop::paintPicture()
{
    QPainter painter(&m_picture);
    // What the ancestors paint where the group stands, from the window down:
    // the group's own background shows only where it fills one in.
    std::vector<QWidget *> ancestors;
    for (QWidget *widget = m_group; !widget->isWindow();) {
        widget = widget->parentWidget();
        ancestors.push_back(widget);
    }
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        QWidget *ancestor = *it;
        const QRect area(m_group->mapTo(ancestor, QPoint()), m_group->size());
        ancestor->render(&painter, QPoint(), area, ownPaint(ancestor));
    }
    // The group's frame and title, without any of its controls.
    m_group->render(&painter, QPoint(), QRegion(), ownPaint(m_group));
}
