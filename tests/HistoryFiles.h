#pragma once

#include "HistoryReader.h"
#include "HistoryStore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

// History files written in a scratch folder of the test's own, with a clock
// the test sets: a store opened, fed and closed, then read back.
namespace historytest {

using history::Millis;
using protocol::Group;

// An hour's start (2027-01-15T08:00:00Z), so that minutes and hours are whole.
inline constexpr Millis kT0 = 1'800'000'000'000;
inline constexpr Millis kSecond = 1000;
inline constexpr Millis kMinute = 60 * kSecond;
inline constexpr Millis kHour = 60 * kMinute;
inline constexpr Millis kDay = 24 * kHour;

inline constexpr std::array<history::CounterView, history::kChannelsPerGroup> kValues{};

inline std::array<history::CounterView, history::kChannelsPerGroup> allViews(history::CounterView view)
{
    std::array<history::CounterView, history::kChannelsPerGroup> views{};
    views.fill(view);
    return views;
}

class FakeClock
{
public:
    explicit FakeClock(Millis now = kT0) : m_now(now) {}
    void set(Millis now) { m_now = now; }
    history::HistoryStore::Clock clock()
    {
        return [this] { return m_now.load(); };
    }

private:
    std::atomic<Millis> m_now;
};

// Feeds the store as a generator would: each second of [from, to) every
// output of `module` alternating and every counter counting the seconds
// since kT0, and, given `input`, every input as it says for that second;
// waiting whenever the store's queue backs up.
inline void floodEverySecond(history::HistoryStore &store, const QString &module, Millis from, Millis to,
                             const std::function<double(double second)> &input = {})
{
    for (Millis at = from; at < to; at += kSecond) {
        const double second = double((at - kT0) / kSecond);
        for (int n = 0; n < history::kChannelsPerGroup; ++n) {
            store.record(module, Group::Output, n, at, double(int(second) % 2));
            if (input)
                store.record(module, Group::Input, n, at, input(second));
            store.record(module, Group::Counter, n, at, second, second);
        }
        while (store.backedUp())
            QThread::msleep(1);
    }
}

class HistoryFileTest : public testing::Test
{
protected:
    QString path(const QString &name = QStringLiteral("history.db")) const { return m_dir.filePath(name); }

    // Opens a store on the file, lets `feed` record into it, closes it at
    // the clock's time `end`.
    void write(const std::function<void(history::HistoryStore &)> &feed, Millis end,
               history::HistoryLimits limits = {})
    {
        FakeClock clock;
        history::HistoryStore store(clock.clock());
        ASSERT_EQ(store.open(path(), limits), QString());
        feed(store);
        clock.set(end);
    }

    std::unique_ptr<history::HistoryReader> reader()
    {
        QString why;
        auto opened = history::HistoryReader::open(path(), &why);
        EXPECT_TRUE(opened) << why.toStdString();
        return opened;
    }

    QTemporaryDir m_dir;
};

} // namespace historytest
