#pragma once

#include "HistorySlice.h"

#include <QObject>
#include <QStringList>
#include <QThread>

#include <array>
#include <deque>
#include <functional>
#include <utility>
#include <variant>

// The History window's reads of its history file, on a thread of their own,
// so that the console's event loop never waits on the disk (a busy file, a
// slow network folder): the window asks, the thread opens, reads or exports,
// and the answer comes back as an event.
//
// One job runs at a time. Of what waits, a newer read replaces a waiting one
// (the newest wins), an open drops the waiting read (it was of the file
// before), and one CSV export at a time is written. The reader is opened on
// the thread and used only there, as its database connection requires.
class ReaderThread : public QObject
{
    Q_OBJECT

public:
    using Millis = history::Millis;
    using Views = std::array<history::CounterView, history::kChannelsPerGroup>;
    // The first and the last time recorded for a module; from > to: none.
    using Extent = std::pair<Millis, Millis>;

    // A file to read from now on; empty: none (the one open is closed).
    // `module` is the one wished for, if the file holds it.
    struct Open
    {
        QString file;
        QString module;
    };
    struct Opened
    {
        QString file;
        // Empty when the file is open.
        QString why;
        QStringList modules;
        // The module wished for, else the file's first.
        QString module;
        Extent extent{1, 0};
    };
    struct Read
    {
        quint64 id = 0;
        QString module;
        Millis from = 0;
        Millis to = 0;
        int columns = 1;
        Views views{};
    };
    struct Csv
    {
        QString file;
        QString module;
        Millis from = 0;
        Millis to = 0;
    };

    explicit ReaderThread(QObject *parent = nullptr);
    // Waits for the job under way, if any, to end.
    ~ReaderThread() override;

    void open(Open request);
    void read(Read request);
    // False, and nothing asked, while an export is still being written.
    bool writeCsv(Csv request);
    // A job runs or waits.
    bool busy() const { return m_running || !m_waiting.empty(); }

    // Tests hold each read here, on the thread, before it reads.
    void holdReads(std::function<void()> hold);

signals:
    void opened(const ReaderThread::Opened &opened);
    // The module's extent as it was when read.
    void sliceRead(quint64 id, const history::HistorySlice &slice, ReaderThread::Extent extent);
    // `why` empty: written.
    void csvWritten(const QString &file, const QString &why);

private:
    class Worker;
    using Job = std::variant<Open, Read, Csv>;

    void ask(Job job);
    void startNext();
    void done();

    QThread m_thread;
    Worker *m_worker = nullptr;
    bool m_running = false;
    bool m_writingCsv = false;
    std::deque<Job> m_waiting;
};
