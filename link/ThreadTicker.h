#pragma once

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

// One timer of the thread ticks every object of a kind that needs a regular
// look (a module connection's silence, a broker link's keepalive). A gateway
// serves a plant's modules, a thousand of each: Qt keeps its timers in one
// list sorted by when they are due and inserts each timer into it anew at
// each of its ticks, so a timer of each object's would cost every tick of
// every timer of the thread a walk past a thousand others.
//
// Tick: what is called on each object at each tick.
template<typename T, void (T::*Tick)()>
class ThreadTicker
{
public:
    // The thread's ticker of the kind; interval: its period, taken from the
    // first call of the thread.
    static ThreadTicker &ofThisThread(std::chrono::milliseconds interval)
    {
        thread_local std::unique_ptr<ThreadTicker> ticker = std::make_unique<ThreadTicker>(interval);
        return *ticker;
    }

    explicit ThreadTicker(std::chrono::milliseconds interval)
    {
        m_timer.setInterval(interval);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    // Ticked from now on until remove(); once, however often it is added.
    void add(T *object)
    {
        if (std::find(m_objects.begin(), m_objects.end(), object) == m_objects.end())
            m_objects.push_back(object);
        if (!m_timer.isActive())
            m_timer.start();
    }

    void remove(T *object)
    {
        const auto found = std::find(m_objects.begin(), m_objects.end(), object);
        if (found != m_objects.end())
            m_objects.erase(found);
        if (m_objects.empty())
            m_timer.stop();
    }

private:
    void tick()
    {
        // What an object does at its tick may remove others: each is taken
        // from the list as it stands, and one passed over is ticked next time.
        for (std::size_t n = 0; n < m_objects.size(); ++n)
            (m_objects[n]->*Tick)();
    }

    QTimer m_timer;
    std::vector<T *> m_objects;
};
