/*
 * Paints a check box from stored pixmaps, one for each style state met in the current context. A
 * paint event drops them all if the context has changed, then looks up the state and renders only
 * on a miss. Background and box share one pixmap, so a single draw replaces both.
 */
#include "CachedCheckBox.h"

#include "GroupBackdrop.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

void CachedCheckBox::setBackdrop(GroupBackdrop *backdrop)
{
    if (m_backdrop)
        m_backdrop->remove(this);
    m_backdrop = backdrop;
    if (m_backdrop)
        m_backdrop->add(this);
    // The pixmaps contain the old backdrop's background, and Context records only a generation
    // number, which two backdrops can share.
    m_looks.clear();
    update();
}

void CachedCheckBox::paintEvent(QPaintEvent *event)
{
    if (!m_backdrop || !m_backdrop->inUse()) {
        QCheckBox::paintEvent(event);
        return;
    }
    const Context context = currentContext();
    if (context != m_context) {
        m_looks.clear();
        m_context = context;
    }
    QStyleOptionButton option;
    initStyleOption(&option);
    const int state = int(option.state);
    auto look = std::find_if(m_looks.begin(), m_looks.end(), [state](const Look &l) { return l.state == state; });
    if (look == m_looks.end()) {
        if (m_looks.size() >= kMaxLooks)
            m_looks.clear();
        m_looks.push_back({state, paintLook(option, context)});
        // push_back may reallocate and invalidate the iterator, so it is taken again.
        look = m_looks.end() - 1;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, look->pixmap);
}

CachedCheckBox::Context CachedCheckBox::currentContext() const
{
    return {size(),  devicePixelRatioF(), text(),           font().key(), icon().cacheKey(), palette().cacheKey(),
            style(), isEnabled(),         layoutDirection(), m_backdrop->generation()};
}

QPixmap CachedCheckBox::paintLook(const QStyleOptionButton &option, const Context &context)
{
    // Sized in device pixels: 100x20 at ratio 1.5 gives 150x30.
    QPixmap pixmap(context.size * context.ratio);
    pixmap.setDevicePixelRatio(context.ratio);
    QStylePainter painter(&pixmap, this);
    // Goes first, since a new QPixmap starts with undefined contents.
    m_backdrop->paintBehind(painter, this);
    // What a painter opened on the box itself starts with.
    painter.setPen(palette().color(foregroundRole()));
    painter.setBrush(palette().brush(backgroundRole()));
    painter.setFont(font());
    painter.setLayoutDirection(layoutDirection());
    painter.drawControl(QStyle::CE_CheckBox, option);
    return pixmap;
}
