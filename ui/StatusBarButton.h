#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QString>

#include <functional>

class QMainWindow;
class QObject;
class QToolButton;

// A button at the right end of the window's status bar, as the Traffic and
// Settings buttons are: right of the status text, which it leaves alone, no
// taller than a line of the bar's text, so the bar keeps its height, and
// outside the window's tab order, which stays as it was. Its shortcut does
// what a click does, anywhere in the window, and its tooltip names it.
struct StatusBarButton
{
    QString objectName;
    // Shown, unless there is an icon; the button's name for a screen reader either way.
    QString text;
    // "%1" stands for the shortcut.
    QString toolTip;
    QKeySequence shortcut;
    // Drawn a little smaller than a line of the bar's text.
    QIcon icon;
    // The icon theme's name for it: where the theme has one, it takes the
    // place of `icon` once the button is first drawn (finding out reads the
    // theme's whole index, which the first frame does not wait for).
    QString themeIcon;

    // The console's own icon of that stem, from its resources at every size
    // it has: ":/icons/<stem>-<side>.png".
    static QIcon ownIcon(const QString &stem);

    // Adds the button after those the bar has; `action` runs in `context`,
    // and no longer once `context` is gone.
    QToolButton *addTo(QMainWindow &window, QObject *context, const std::function<void()> &action) const;
};
