/*
 * Builds a flat button in the permanent part of a status bar and connects one action to both its
 * click and a separate window shortcut. The button appears at once with the icon it was given, or
 * with text alone. A named theme icon is looked up only after the first paint and replaces what is
 * there if the theme can draw it.
 */
#include "StatusBarButton.h"

#include "FirstPaint.h"

#include <QMainWindow>
#include <QPointer>
#include <QShortcut>
#include <QStatusBar>
#include <QToolButton>

QToolButton *StatusBarButton::addTo(QMainWindow &window, QObject *context, const std::function<void()> &action) const
{
    QStatusBar *bar = window.statusBar();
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
    QObject::connect(button, &QToolButton::clicked, context, action);

    if (!themeIcon.isEmpty()) {
        afterFirstPaint(*button, context, [button = QPointer<QToolButton>(button), name = themeIcon] {
            // What QIcon::fromTheme(name, fallback) would choose.
            const QIcon themed = QIcon::fromTheme(name);
            // The button may be gone by the time this runs, and a theme can return an icon with no
            // sizes; then the first icon stays.
            if (button && !themed.isNull() && !themed.availableSizes().isEmpty())
                button->setIcon(themed);
        });
    }

    // Owned by the window, not the button.
    auto *keys = new QShortcut(shortcut, &window);
    QObject::connect(keys, &QShortcut::activated, context, action);
    return button;
}

QIcon StatusBarButton::ownIcon(const QString &stem)
{
    QIcon own;
    for (const int side : {16, 24, 32, 48, 64})
        own.addFile(QStringLiteral(":/icons/%1-%2.png").arg(stem).arg(side), QSize(side, side));
    return own;
}
