#pragma once

#include <QObject>
#include <QTimer>

// What the service manager hears from the gateway (sd_notify(3), when it
// was started with NOTIFY_SOCKET, as Type=notify starts it): READY=1 once
// every module listens or waits for its busy port, so that units ordered
// after the gateway start when it serves (and RELOADING=1, then READY=1
// again, around a reload of its settings); and, when the unit has
// WatchdogSec=, WATCHDOG=1 from a timer of the event loop at half the
// interval the service manager gave, so that a loop that hangs gets the
// gateway restarted. Without NOTIFY_SOCKET nothing is sent.
//
// sd_notify sends one datagram on a blocking socket of its own: it would wait
// only while the service manager's queue of notifications is full, which the
// manager (PID 1) empties as it runs; a manager that stops reading has
// stopped the machine's services anyway.
class ServiceNotifier : public QObject
{
    Q_OBJECT

public:
    explicit ServiceNotifier(QObject *parent = nullptr);

    void ready();
    // A reload of the settings has begun; ready() says it is done.
    void reloading();

private:
    QTimer m_watchdog;
};
