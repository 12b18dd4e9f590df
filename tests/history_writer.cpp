// Writes a history file for the tests that a test cannot play in its own
// process: a writer killed mid-write, and a disk that fills.
//
//   history_writer FILE flood   records without end; after each commit reads
//                               its own file and prints "durable N": counter
//                               0's value N is in the file.
//   history_writer FILE full    records under a file size limit of 256 KiB
//                               until writing fails, goes on for two seconds,
//                               lifts the limit, records a last value once
//                               writing works again, and exits; prints each
//                               failure as "failed WHY", then "resumed N",
//                               "done".
//
// Module "m": input 0 toggles and counter 0 counts 1, 2, 3, ... every 10 ms.
#include "HistoryReader.h"
#include "HistoryStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <sys/resource.h>

using namespace history;

namespace {

constexpr qint64 kLimitBytes = 256 * 1024;

// The last value of counter 0 in the file.
std::optional<qint64> lastCounter(const QString &file)
{
    QString why;
    const auto reader = HistoryReader::open(file, &why);
    if (!reader)
        return std::nullopt;
    std::optional<qint64> last;
    reader->forEachChange(QStringLiteral("m"), 0, std::numeric_limits<Millis>::max(),
                          [&](const HistoryReader::Change &change) {
                              if (change.slot == slot(protocol::Group::Counter, 0) && change.known)
                                  last = qint64(change.value);
                              return true;
                          });
    return last;
}

void setLimit(rlim_t bytes)
{
    rlimit limit = {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: history_writer FILE flood|full\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const bool full = qstrcmp(argv[2], "full") == 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (full) {
        // Past the limit a write fails with EFBIG instead of killing us.
        std::signal(SIGXFSZ, SIG_IGN);
    }

    HistoryStore store;
    if (QString why = store.open(file); !why.isEmpty()) {
        std::printf("cannot open: %s\n", qPrintable(why));
        return 1;
    }
    if (full)
        setLimit(kLimitBytes);

    qint64 count = 0;
    bool failing = false;
    bool lifted = false;
    qint64 resumedFrom = 0;
    QTimer changes;
    changes.setInterval(10);
    QObject::connect(&changes, &QTimer::timeout, [&] {
        const Millis now = QDateTime::currentMSecsSinceEpoch();
        ++count;
        store.record(QStringLiteral("m"), protocol::Group::Input, 0, now, double(count % 2));
        store.record(QStringLiteral("m"), protocol::Group::Counter, 0, now, double(count), double(count));
    });
    QObject::connect(&store, &HistoryStore::failed, [&](const QString &why) {
        std::printf("failed %s\n", qPrintable(why));
        if (!full || failing)
            return;
        failing = true;
        QTimer::singleShot(2000, [&] {
            setLimit(RLIM_INFINITY);
            lifted = true;
            resumedFrom = count;
        });
    });
    QObject::connect(&store, &HistoryStore::committed, [&] {
        if (!full) {
            if (const auto last = lastCounter(file))
                std::printf("durable %lld\n", *last);
            return;
        }
        // The first commit after the limit went that holds a change made
        // after it: writing works again.
        if (lifted && lastCounter(file).value_or(0) > resumedFrom) {
            std::printf("resumed %lld\n", resumedFrom);
            changes.stop();
            QTimer::singleShot(0, [&] { application.quit(); });
        }
    });
    changes.start();
    const int status = application.exec();
    std::printf("done\n");
    return status;
}
