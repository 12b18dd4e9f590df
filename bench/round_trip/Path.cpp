/*
 * Holds what the paths share: the command text, the module's thread and the timing of trips in
 * Qt's event loop. run queues the first startOne, which notes the time and calls the path's send;
 * the path's signal handler then calls finishOne, which stores the sample and either schedules the
 * next startOne as the pace asks or quits the loop. A watchdog over the whole run quits it too,
 * and makes run return false.
 */
#include "Path.h"

#include "Commands.h"
#include "Measure.h"

#include <QCoreApplication>
#include <QTimer>

#include <pthread.h>
#include <sched.h>

namespace roundtrip {

const std::string &command()
{
    static const std::string text = protocol::ReadCounterCommand(kChannel, std::string());
    return text;
}

void pinCallingThread(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void Path::startModule(quint16 port)
{
    m_moduleThread = std::thread([this, port] {
        // Done inside the new thread, because pinCallingThread acts on whichever thread calls it.
        if (m_options.cpus == Cpus::Same)
            pinCallingThread(0);
        else if (m_options.cpus == Cpus::Split)
            pinCallingThread(1);
        if (m_module.connectTo(port))
            m_module.serve();
    });
}

void Path::joinModule()
{
    if (m_moduleThread.joinable())
        m_moduleThread.join();
}

void PostedCall::post(int priority)
{
    QCoreApplication::postEvent(this, new QEvent(kType), priority);
}

bool PostedCall::event(QEvent *event)
{
    if (event->type() != kType)
        return QObject::event(event);
    m_function();
    return true;
}

bool EventLoopPath::run(int trips, std::vector<double> &samplesUs)
{
    m_samples = &samplesUs;
    m_remaining = trips;
    m_failed = false;
    QEventLoop loop;
    m_loop = &loop;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [this, &loop] {
        m_failed = true;
        loop.quit();
    });
    watchdog.start(kWatchdogMs);
    // Queued so that the first trip starts inside exec: a quit before exec has begun would have no
    // effect.
    QMetaObject::invokeMethod(&loop, [this] { startOne(); }, Qt::QueuedConnection);
    loop.exec();
    m_loop = nullptr;
    return !m_failed;
}

void EventLoopPath::startOne()
{
    m_t0 = bench::nowNs();
    send();
}

void EventLoopPath::finishOne()
{
    // Read before anything else, so that the bookkeeping below stays out of the sample.
    const auto t1 = bench::nowNs();
    if (!m_loop || m_remaining <= 0)
        return; // a reply outside a run (none is expected)
    m_samples->push_back(double(t1 - m_t0) / 1000.0);
    ++m_shown;
    // The timer and the queued call have the loop as their context, so neither can fire once run
    // has returned and the loop is gone.
    if (--m_remaining == 0)
        m_loop->quit();
    else if (m_options.pace == Pace::Gap)
        QTimer::singleShot(m_options.gapMs, Qt::PreciseTimer, m_loop, [this] { startOne(); });
    else if (m_options.pace == Pace::Settled)
        m_next.post(Qt::LowEventPriority);
    else
        QMetaObject::invokeMethod(m_loop, [this] { startOne(); }, Qt::QueuedConnection);
}

} // namespace roundtrip
