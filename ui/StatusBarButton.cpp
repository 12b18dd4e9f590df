/*
 * Builds a tool button and a separate shortcut, both connected to one action; the bar and the
 * window own them as parents.
 */
#include "StatusBarButton.h"

#include <QMainWindow>
#include <QShortcut>
#include <QStatusBar>
#include <QToolButton>

QToolButton *StatusBarButton::addTo(QMainWindow &window, QObject *context, const std::function<void()> &action) const
{
    QStatusBar *bar = window.statusBar();
    // The bar's font sets both limits: with a 16-pixel line the button is at most 16 high and its
    // icon 14 by 14.
    const int lineHeight = bar->fontMetrics().height();
    auto *button = new QToolButton(bar);
    button->setObjectName(objectName);
    button->setText(text);
    if (!icon.isNull()) {
        button->setAccessibleName(text);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setIconSize(QSize(lineHeight - 2, lineHeight - 2));
        button->setIcon(icon);
    }
    button->setToolTip(toolTip.arg(shortcut.toString(QKeySequence::NativeText)));
    button->setAutoRaise(true);
    button->setMaximumHeight(lineHeight);
    button->setFocusPolicy(Qt::NoFocus);
    bar->addPermanentWidget(button);
    // clicked carries a bool, which the action, taking no arguments, does not receive.
    QObject::connect(button, &QToolButton::clicked, context, action);

    auto *keys = new QShortcut(shortcut, &window);
    QObject::connect(keys, &QShortcut::activated, context, action);
    return button;
}
