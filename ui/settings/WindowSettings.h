#pragma once

#include "ConsoleSettings.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>

#include <chrono>

class ConsoleMqtt;
class Tmirad_ascii_server;
class QTimer;
class QToolButton;
class QWidget;
class SettingsDialog;
class TrafficView;

// Ties the console's window to its kept settings, without the window knowing:
// fills the Port and Interval fields and puts the window where it was left
// (before it first shows), stores the fields as they change and the places
// of the window and of the traffic view once a move or resize has settled,
// and adds "Settings" to the status bar, beside "Traffic", which opens the
// Settings dialog.
//
// A place is kept as QWidget::saveGeometry gives it and put back with
// restoreGeometry, but only if the window's whole top edge lies on one of
// the screens there are now, so that it can always be grabbed and moved, and
// the form fits in it; restoreGeometry alone would pull a lost place onto a
// screen and stretch one that is too small. A window left maximised or full
// screen opens as a normal window, where it was before.
class WindowSettings : public QObject
{
    Q_OBJECT

public:
    // How long a window must stay put before its place is stored: a drag
    // stores once, not at every step.
    static constexpr std::chrono::milliseconds kSettleDelay{500};

    // Call before the window first shows. The window owns this object;
    // settings must outlive the window.
    WindowSettings(Tmirad_ascii_server &window, ConsoleSettings &settings);

    // The MQTT bridge whose broker password the dialog shows and sets.
    void setMqtt(ConsoleMqtt *mqtt);

    // Opens the dialog, or raises it when it is open already.
    void showSettingsDialog();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Where a window is, or, maximised or full screen, where it was before:
    // the corners of its frame and of its inner area, and its inner size.
    // The frame a window manager puts round a window as it first shows moves
    // one corner or the other, as the window was placed by the one or the
    // other: the window has moved only when both corners have.
    struct Place
    {
        QPoint frame;
        QPoint inner;
        QSize size;

        static Place of(const QWidget &widget);
        bool movedFrom(const Place &before) const;
    };

    void restoreFields();
    void addSettingsButton();
    // The icon theme's gear on the Settings button, where it has one.
    void takeThemeGear();
    void trafficViewMade(TrafficView *view);
    void restorePlace(QWidget &widget, ConsoleSettings::Window which);
    void storePlaces();

    Tmirad_ascii_server &m_window;
    ConsoleSettings &m_settings;
    QTimer *m_settle = nullptr;
    QPointer<TrafficView> m_trafficView;
    // Where each window was when last stored, or when it started.
    Place m_consolePlace;
    Place m_trafficPlace;
    QPointer<SettingsDialog> m_dialog;
    QPointer<ConsoleMqtt> m_mqtt;
    QPointer<QToolButton> m_settingsButton;
};
