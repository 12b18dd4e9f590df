/*
 * Sends the service manager its state by sd_notify, and keeps a timer running for the watchdog
 * when one is asked for.
 */
#include "ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

ServiceNotifier::ServiceNotifier(QObject *parent)
    : QObject(parent)
{
    std::uint64_t timeout = 0;
    // Left in the environment: each notification reads NOTIFY_SOCKET there.
    if (sd_watchdog_enabled(0, &timeout) <= 0)
        return;
    const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(timeout / 2));
    // A timeout of 30 s gives 15000 ms; one under 2 ms would round to 0, a timer that fires on
    // every turn of the loop.
    m_watchdog.setInterval(std::max(half, std::chrono::milliseconds{1}));
    connect(&m_watchdog, &QTimer::timeout, this, [] { sd_notify(0, "WATCHDOG=1"); });
    m_watchdog.start();
}

void ServiceNotifier::ready()
{
    sd_notify(0, "READY=1");
}

void ServiceNotifier::reloading()
{
    sd_notify(0, "RELOADING=1");
}
