#include "CaptionFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace CaptionFit {

namespace {

// Room a push button's frame and padding take around its text.
constexpr int kButtonPadding = 12;

// The width a control's caption needs, or 0 for a control without one.
int textWidth(const QWidget *widget)
{
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->sizeHint().width();
    if (auto *box = qobject_cast<const QCheckBox *>(widget))
        return box->sizeHint().width();
    if (auto *button = qobject_cast<const QPushButton *>(widget))
        return button->fontMetrics().horizontalAdvance(button->text()) + kButtonPadding;
    return 0;
}

// How far a column's controls reach to the right. A label's box may be drawn
// wider than its text; only the text may not run under the next column.
int reach(const QWidget *widget)
{
    if (qobject_cast<const QLabel *>(widget))
        return widget->x() + textWidth(widget);
    return widget->geometry().right() + 1;
}

} // namespace

void widenToText(const std::vector<QWidget *> &widgets)
{
    for (QWidget *widget : widgets) {
        const int width = std::max(widget->width(), textWidth(widget));
        const int height = qobject_cast<QLabel *>(widget) ? std::max(widget->height(), widget->sizeHint().height())
                                                           : widget->height();
        widget->resize(width, height);
    }
}

int separateColumns(const std::vector<std::vector<QWidget *>> &columns, int gap)
{
    int shift = 0;
    std::vector<QWidget *> placed;
    for (const auto &column : columns) {
        int extra = 0;
        for (QWidget *widget : column) {
            widget->move(widget->x() + shift, widget->y());
            // Only controls side by side in the same rows can collide.
            for (const QWidget *left : placed) {
                const bool sameRows = left->y() < widget->y() + widget->height()
                                      && widget->y() < left->y() + left->height();
                if (sameRows)
                    extra = std::max(extra, reach(left) + gap - widget->x());
            }
        }
        for (QWidget *widget : column)
            widget->move(widget->x() + extra, widget->y());
        shift += extra;
        placed.insert(placed.end(), column.begin(), column.end());
    }
    return shift;
}

} // namespace CaptionFit
