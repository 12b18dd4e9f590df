#pragma once

#include "ConsoleSettings.h"

#include <QObject>
#include <QPointer>

#include <chrono>

class Tmirad_ascii_server;
class QTimer;
class QToolButton;
class SettingsDialog;

// Ties the console's window to its kept settings, without the window knowing:
// fills the Port and Interval fields and puts the window where it was left
// (before it first shows), stores the fields as they change and the places
// of the window and of the traffic view once a move or resize has settled,
// and adds "Settings" to the status bar, beside "Traffic", which opens the
// Settings dialog.
//
// A kept place is used only if the window's whole top edge lies on one of
// the screens there are now, so that it can always be grabbed and moved.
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

    // Opens the dialog, or raises it when it is open already.
    void showSettingsDialog();

    // Whether the place fits the widget on the present screens.
    static bool landsOnScreen(const QWidget &widget, const WindowPlace &place);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restoreFields();
    void addSettingsButton();
    void trafficViewMade(QWidget *view);
    void restorePlace(QWidget &widget, ConsoleSettings::Window which);
    void storePlaces();

    Tmirad_ascii_server &m_window;
    ConsoleSettings &m_settings;
    QTimer *m_settle = nullptr;
    QToolButton *m_open = nullptr;
    QPointer<QWidget> m_trafficView;
    // Where each window was when last stored, or when it started.
    WindowPlace m_consolePlace;
    WindowPlace m_trafficPlace;
    QPointer<SettingsDialog> m_dialog;
};
