#include "TotalsFile.h"

#include "AuditLogFile.h"
#include "PrivateFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QLatin1String kCounters("counters");
constexpr QLatin1String kChannel("channel");
constexpr QLatin1String kTotal("total");
constexpr QLatin1String kLast("last");

QString decimal(std::uint64_t value)
{
    return QString::number(value);
}

std::optional<std::uint64_t> numberOf(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return CounterTotals::valueOf(value.toString().toStdString());
}

// The bytes of the file under the name, checked on what was opened; nothing
// when there is no file. Empty when read, else why not.
QString readOwnFile(const QString &path, std::optional<QByteArray> &bytes)
{
    const QString shown = QFileInfo(path).fileName();
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW: a symbolic link is not read through; O_NONBLOCK: a FIFO
    // cannot hang the loop before it is refused.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return {};
        struct stat link = {};
        if (error == ELOOP && ::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            return QStringLiteral("%1 is a symbolic link").arg(shown);
        return AuditLogFile::errorText(error);
    }
    struct stat status = {};
    QString refusal;
    if (::fstat(fd, &status) != 0)
        refusal = AuditLogFile::errorText(errno);
    else if (!S_ISREG(status.st_mode))
        refusal = QStringLiteral("%1 is not a regular file").arg(shown);
    else if (status.st_uid != ::geteuid())
        refusal = QStringLiteral("%1 belongs to another user (uid %2)").arg(shown).arg(status.st_uid);
    else if (status.st_mode & (S_IWGRP | S_IWOTH))
        refusal = QStringLiteral("other users may write %1 (mode %2)")
                      .arg(shown)
                      .arg(unsigned(status.st_mode & 07777), 4, 8, QLatin1Char('0'));
    else if (status.st_size > TotalsFile::kLargestFile)
        refusal = QStringLiteral("%1 is too large to hold counter totals").arg(shown);
    if (refusal.isEmpty()) {
        QByteArray read(qsizetype(status.st_size) + 1, '\0');
        qsizetype got = 0;
        while (got < read.size()) {
            const ssize_t count = ::read(fd, read.data() + got, std::size_t(read.size() - got));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                refusal = AuditLogFile::errorText(errno);
                break;
            }
            if (count == 0)
                break;
            got += count;
        }
        if (refusal.isEmpty() && got > TotalsFile::kLargestFile)
            refusal = QStringLiteral("%1 is too large to hold counter totals").arg(shown);
        read.truncate(got);
        bytes = read;
    }
    ::close(fd);
    return refusal;
}

} // namespace

struct TotalsFile::Shared
{
    QByteArray path;
    std::mutex mutex;
    std::condition_variable ended;
    // The newest bytes not yet taken by the thread.
    std::optional<QByteArray> pending;
    // Waiting in the writer's queue; being written.
    bool queued = false;
    bool writing = false;
    // Told once when writing starts failing, again only after it worked.
    bool failing = false;
    std::uint64_t writes = 0;
    bool stopping = false;
    bool done = false;
    // Told of a failure; nullptr once finished.
    TotalsFile *owner = nullptr;
};

// The one thread that writes every totals file of the process, made with
// the first write; files with bytes waiting are taken in the order they
// asked, each once however many saves it made meanwhile. Never destroyed:
// a write still under way when the process ends is ended with it, and the
// file keeps the totals of the write before (writePrivateFile renames).
class TotalsFile::Writer
{
public:
    // False when no thread could be had (the process's limit).
    static bool post(std::shared_ptr<Shared> shared)
    {
        static Writer *writer = nullptr;
        static std::mutex making;
        Writer *made = nullptr;
        {
            const std::lock_guard lock(making);
            if (!writer) {
                auto fresh = std::make_unique<Writer>();
                try {
                    std::thread(&Writer::run, fresh.get()).detach();
                } catch (const std::system_error &) {
                    return false;
                }
                writer = fresh.release();
            }
            made = writer;
        }
        {
            const std::lock_guard lock(made->m_mutex);
            made->m_queue.push_back(std::move(shared));
        }
        made->m_wake.notify_one();
        return true;
    }

private:
    void run()
    {
        for (;;) {
            std::shared_ptr<Shared> next;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty(); });
                next = std::move(m_queue.front());
                m_queue.pop_front();
            }
            writeOne(*next);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Shared>> m_queue;
};

QString TotalsFile::fileName(const QString &moduleName)
{
    if (moduleName.isEmpty())
        return QStringLiteral("counter-totals.json");
    QString name;
    for (const char byte : moduleName.toUtf8()) {
        const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
                          || byte == '-' || byte == '_';
        if (kept)
            name += QLatin1Char(byte);
        else
            name += QStringLiteral("%%1").arg(unsigned(static_cast<unsigned char>(byte)), 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("counter-totals-%1.json").arg(name);
}

TotalsFile::TotalsFile(QString path, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_shared(std::make_shared<Shared>())
{
    m_shared->path = QFile::encodeName(m_path);
    m_shared->owner = this;
}

TotalsFile::~TotalsFile()
{
    finish(std::chrono::steady_clock::now());
}

QByteArray TotalsFile::encode(const CounterTotals::KeptCounters &kept)
{
    QJsonArray counters;
    for (std::size_t n = 0; n < kept.size(); ++n) {
        if (const auto &counter = kept[n])
            counters.append(QJsonObject{
                {kChannel, int(n)}, {kTotal, decimal(counter->total)}, {kLast, decimal(counter->last)}});
    }
    return QJsonDocument(QJsonObject{{kCounters, counters}}).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<CounterTotals::KeptCounters> TotalsFile::decode(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue counters = document.object().value(kCounters);
    if (!counters.isArray())
        return std::nullopt;
    CounterTotals::KeptCounters kept;
    for (const QJsonValue &entry : counters.toArray()) {
        const QJsonObject counter = entry.toObject();
        const QJsonValue channel = counter.value(kChannel);
        const int n = channel.toInt(-1);
        const std::optional<std::uint64_t> total = numberOf(counter.value(kTotal));
        const std::optional<std::uint64_t> last = numberOf(counter.value(kLast));
        if (!channel.isDouble() || channel.toDouble() != n || n < 0 || n >= CounterTotals::kChannels || !total
            || !last || kept[std::size_t(n)])
            return std::nullopt;
        kept[std::size_t(n)] = CounterTotals::Kept{*total, *last};
    }
    return kept;
}

QString TotalsFile::load(CounterTotals::KeptCounters &kept)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    QString problem = AuditLogFile::makeFolder(folder);
    if (problem.isEmpty())
        problem = AuditLogFile::folderProblem(folder);
    std::optional<QByteArray> bytes;
    if (problem.isEmpty())
        problem = readOwnFile(m_path, bytes);
    if (problem.isEmpty() && bytes) {
        if (const auto read = decode(*bytes))
            kept = *read;
        else
            problem = QStringLiteral("%1 does not hold counter totals").arg(QFileInfo(m_path).fileName());
    } else if (problem.isEmpty()) {
        kept = {};
    }
    if (problem.isEmpty())
        return {};
    return QStringLiteral("Counter totals cannot be kept in %1: %2").arg(m_path, problem);
}

std::uint64_t TotalsFile::writesMade() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->writes;
}

void TotalsFile::save(const CounterTotals::KeptCounters &kept)
{
    QByteArray bytes = encode(kept);
    Shared &shared = *m_shared;
    {
        const std::lock_guard lock(shared.mutex);
        if (shared.stopping)
            return;
        shared.pending = std::move(bytes);
        // Waiting already: the writer takes these bytes in place of the older.
        if (std::exchange(shared.queued, true))
            return;
    }
    if (Writer::post(m_shared))
        return;
    // No thread to be had (the process's limit): tried again at the next
    // save, and said as a failed write is.
    bool wasFailing = true;
    {
        const std::lock_guard lock(shared.mutex);
        shared.pending.reset();
        shared.queued = false;
        wasFailing = std::exchange(shared.failing, true);
    }
    if (!wasFailing)
        emit failed(QStringLiteral("Counter totals not written to %1: no thread to write it on").arg(m_path));
}

void TotalsFile::finish(std::chrono::steady_clock::time_point deadline)
{
    Shared &shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    shared.stopping = true;
    if (!shared.pending && !shared.writing)
        shared.done = true;
    // A write not done by the deadline is left to the writer: it touches
    // nothing but what it shares, and the process may end it.
    shared.ended.wait_until(lock, deadline, [&] { return shared.done; });
    shared.owner = nullptr;
}

void TotalsFile::writeOne(Shared &shared)
{
    std::unique_lock lock(shared.mutex);
    shared.queued = false;
    if (shared.pending) {
        const QByteArray bytes = *std::exchange(shared.pending, std::nullopt);
        shared.writing = true;
        lock.unlock();
        const int error = writePrivateFile(QFile::decodeName(shared.path), bytes);
        lock.lock();
        shared.writing = false;
        ++shared.writes;
        if (error == 0) {
            shared.failing = false;
        } else if (!shared.failing) {
            shared.failing = true;
            // Queued to the owner's thread: told, never run, under the lock.
            if (shared.owner)
                emit shared.owner->failed(QStringLiteral("Counter totals not written to %1: %2")
                                              .arg(QFile::decodeName(shared.path), AuditLogFile::errorText(error)));
        }
    }
    if (shared.stopping && !shared.pending && !shared.writing && !shared.done) {
        shared.done = true;
        shared.ended.notify_all();
    }
}
