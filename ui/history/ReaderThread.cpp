/*
 * Runs opens, reads and CSV exports one at a time on a thread of their own. A request joins
 * m_waiting, startNext posts the front one to the worker, and its answer is posted back, where
 * done() starts the next before the signal goes out. The queue and its flags are touched only on
 * this object's thread and the reader only on the worker's, so neither needs a lock.
 */
#include "ReaderThread.h"

#include "HistoryCsv.h"
#include "HistoryReader.h"

#include <QSaveFile>

#include <algorithm>
#include <memory>

// Lives on the thread: the reader is made, used and closed there.
class ReaderThread::Worker : public QObject
{
public:
    Opened open(const Open &request)
    {
        Opened opened;
        opened.file = request.file;
        if (request.file.isEmpty()) {
            m_reader.reset();
            return opened;
        }
        auto reader = history::HistoryReader::open(request.file, &opened.why);
        // A file that cannot be read leaves the one open as it was.
        if (!reader)
            return opened;
        m_reader = std::move(reader);
        opened.modules = m_reader->modules();
        // A module the new file lacks gives way to the first one listed.
        opened.module = opened.modules.contains(request.module) ? request.module : opened.modules.value(0);
        opened.extent = m_reader->extent(opened.module);
        return opened;
    }

    std::pair<history::HistorySlice, Extent> read(const Read &request)
    {
        if (m_hold)
            m_hold();
        if (!m_reader)
            return {history::HistorySlice{.module = request.module, .from = request.from, .to = request.to}, {1, 0}};
        // The extent is taken anew with each slice, as the file may have grown since it was
        // opened.
        return {m_reader->read(request.module, request.from, request.to, request.columns, request.views),
                m_reader->extent(request.module)};
    }

    QString writeCsv(const Csv &request)
    {
        if (!m_reader)
            return QStringLiteral("there is no history to export");
        // QSaveFile replaces the target only on commit, so any return before that leaves an
        // existing file as it was.
        QSaveFile out(request.file);
        if (!out.open(QIODevice::WriteOnly))
            return out.errorString();
        QString why;
        if (!history::writeCsv(*m_reader, request.module, request.from, request.to, out, &why))
            return why.isEmpty() ? QStringLiteral("the history could not be read") : why;
        if (!out.commit())
            return out.errorString();
        return {};
    }

    void setHold(std::function<void()> hold) { m_hold = std::move(hold); }

private:
    std::unique_ptr<history::HistoryReader> m_reader;
    std::function<void()> m_hold;
};

ReaderThread::ReaderThread(QObject *parent)
    : QObject(parent)
    , m_worker(new Worker)
{
    m_thread.setObjectName(QStringLiteral("history-reader"));
    // An object with a parent cannot change threads, so the worker has none and its deletion hangs
    // on the thread's end.
    m_worker->moveToThread(&m_thread);
    // Deleted on the thread as it ends, and the reader with it.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

ReaderThread::~ReaderThread()
{
    m_thread.quit();
    // A job still running posts its answer to this object, so the thread must end before the
    // members go. Jobs still in m_waiting are dropped.
    m_thread.wait();
}

// Waiting exports stay ahead of the open and so still write the file they were asked of: [Read,
// Csv] becomes [Csv, Open]. Dropped requests get no answer.
void ReaderThread::open(Open request)
{
    // What waits was asked of the file before.
    std::erase_if(m_waiting, [](const Job &job) { return !std::holds_alternative<Csv>(job); });
    ask(std::move(request));
}

// Only the newest read waits: with 7 running and 8 waiting, asking 9 drops 8 unanswered, while 7
// still answers.
void ReaderThread::read(Read request)
{
    std::erase_if(m_waiting, [](const Job &job) { return std::holds_alternative<Read>(job); });
    ask(std::move(request));
}

bool ReaderThread::writeCsv(Csv request)
{
    // Set from the request until its answer, so a second export is refused even while the first
    // only waits.
    if (m_writingCsv)
        return false;
    m_writingCsv = true;
    ask(std::move(request));
    return true;
}

void ReaderThread::holdReads(std::function<void()> hold)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, hold = std::move(hold)]() mutable { worker->setHold(std::move(hold)); },
        Qt::QueuedConnection);
}

void ReaderThread::ask(Job job)
{
    m_waiting.push_back(std::move(job));
    if (!m_running)
        startNext();
}

void ReaderThread::startNext()
{
    if (m_waiting.empty())
        return;
    // One job is handed over at a time; the rest stay here, where open() and read() can still drop
    // them.
    Job job = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_running = true;
    // The answer comes back to this object on the window's thread; were it
    // gone, the event goes with it.
    QMetaObject::invokeMethod(
        m_worker,
        [this, worker = m_worker, job = std::move(job)] {
            if (const auto *open = std::get_if<Open>(&job)) {
                // The capture calls worker->open as the inner lambda is built, so the work happens
                // on the worker's thread and only the body runs on this object's.
                QMetaObject::invokeMethod(
                    this, [this, opened = worker->open(*open)] {
                        done();
                        emit this->opened(opened);
                    },
                    Qt::QueuedConnection);
            } else if (const auto *read = std::get_if<Read>(&job)) {
                QMetaObject::invokeMethod(
                    this,
                    [this, id = read->id, result = worker->read(*read)] {
                        done();
                        emit sliceRead(id, result.first, result.second);
                    },
                    Qt::QueuedConnection);
            } else if (const auto *csv = std::get_if<Csv>(&job)) {
                QMetaObject::invokeMethod(
                    this,
                    [this, file = csv->file, why = worker->writeCsv(*csv)] {
                        // Cleared before the signal, so a slot on csvWritten can ask for another
                        // export.
                        m_writingCsv = false;
                        done();
                        emit csvWritten(file, why);
                    },
                    Qt::QueuedConnection);
            }
        },
        Qt::QueuedConnection);
}

void ReaderThread::done()
{
    m_running = false;
    startNext();
}
