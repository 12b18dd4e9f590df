// The audit log's cost, and what forcing each line to the disk would cost.
//
//   audit_log [--seconds N] [--rounds R] [--lines N]
//
// The log goes into a new folder under /var/tmp, on the disk rather than in
// memory, where fdatasync would be free.
//
// 1. One line: the log's append (format and one write) against the same
//    followed by fdatasync, N lines each, in microseconds.
// 2. The console polling at 1 ms against the bench module on a thread of
//    its own, in three arms: no log; the log as it is; the log with an
//    fdatasync after each line (made here: the record hands each line to a
//    log of the bench's own, then the file is synced). Rounds alternate the
//    order of the arms.
// 3. The bytes the log writes, per line and per day at the default 250 ms
//    polling, against the folder's bound.
#include "AuditLog.h"
#include "AuditLogFile.h"
#include "ModuleSession.h"
#include "Bench.h"
#include "ConsoleDriver.h"
#include "Polling.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char *kUsage = "usage: audit_log [--seconds N] [--rounds N] [--lines N]\n"
                               "  --seconds N  length of each polling run (5)\n"
                               "  --rounds N   runs of each arm (3)\n"
                               "  --lines N    lines timed one by one (2000)\n";

enum class Arm { NoLog, Log, LogSynced };

const char *armName(Arm arm)
{
    switch (arm) {
    case Arm::NoLog:
        return "no log";
    case Arm::Log:
        return "log";
    case Arm::LogSynced:
        return "log+sync";
    }
    return "";
}

qint64 folderBytes(const QString &folder)
{
    qint64 total = 0;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files))
        total += entry.size();
    return total;
}

void emptyFolder(const QString &folder)
{
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files))
        QFile::remove(entry.filePath());
}

// Microseconds per line: the log's append, alone or followed by fdatasync.
void lineCost(const QString &folder, int lines)
{
    TrafficRecord record;
    for (const bool synced : {false, true}) {
        emptyFolder(folder);
        AuditLog log;
        log.setFolder(folder);
        AuditLogFile syncer;
        if (!log.isWriting()
            || !syncer.open(QDir(folder).filePath(QDir(folder).entryList(QDir::Files).value(0))).isEmpty()) {
            std::printf("  cannot write in %s\n", qPrintable(folder));
            return;
        }
        std::vector<double> us;
        us.reserve(std::size_t(lines));
        for (int n = 0; n < lines; ++n) {
            record.read("counter3;" + std::to_string(n) + "\r\n");
            const std::int64_t t0 = bench::nowNs();
            log.append(record.lines().back());
            if (synced)
                syncer.syncToDisk();
            us.push_back(double(bench::nowNs() - t0) / 1e3);
        }
        std::printf("  one line, %-30s median %8.1f us, p99 %8.1f us, max %8.1f us (%d lines)\n",
                    synced ? "append + fdatasync:" : "append (format + write):", bench::median(us),
                    bench::percentile(us, 0.99), bench::percentile(us, 1.0), lines);
    }
}

struct ArmRun
{
    bench::PollingResult result;
    qint64 bytes = 0;
    quint64 lines = 0;
};

ArmRun runArm(Arm arm, const QString &folder, int seconds)
{
    emptyFolder(folder);
    ArmRun run;
    // The synced arm's own log and the descriptor it syncs through.
    std::unique_ptr<AuditLog> log;
    std::unique_ptr<AuditLogFile> syncer;
    quint64 firstLine = 0;
    TrafficRecord::ListenerId syncedListener = 0;
    const bench::ConsoleHook before = [&](ConsoleDriver &console) {
        ModuleSession *session = console.session();
        firstLine = session->record().lastNumber();
        if (arm == Arm::Log) {
            session->setLogFolder(folder);
        } else if (arm == Arm::LogSynced) {
            log = std::make_unique<AuditLog>();
            log->setFolder(folder);
            syncer = std::make_unique<AuditLogFile>();
            syncer->open(QDir(folder).filePath(QDir(folder).entryList(QDir::Files).value(0)));
            // The console's own log has no folder in this arm: this one takes its place.
            syncedListener = session->record().addLineListener([&log, &syncer](const TrafficRecord::Line &line) {
                log->append(line);
                syncer->syncToDisk();
            });
        }
    };
    const bench::ConsoleHook after = [&](ConsoleDriver &console) {
        ModuleSession *session = console.session();
        run.lines = session->record().lastNumber() - firstLine;
        session->setLogFolder({});
        session->record().removeLineListener(syncedListener);
        run.bytes = folderBytes(folder);
    };
    run.result = bench::runPolling(1, bench::ReplyMode::Single, seconds, before, after);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    long long seconds = 5, rounds = 3, lines = 2000;
    bench::readOptions(argc, argv, kUsage, {{"--seconds", &seconds}, {"--rounds", &rounds}, {"--lines", &lines}});
    QTemporaryDir scratch(QStringLiteral("/var/tmp/audit-log-bench-XXXXXX"));
    const QString folder = scratch.path();

    std::printf("audit_log: the audit log's cost, in %s\n", qPrintable(folder));
    std::printf("  %s\n", bench::machine().c_str());
    lineCost(folder, int(lines));

    std::printf("\n  1 ms polling, %lld s per run, %lld rounds:\n", seconds, rounds);
    const Arm arms[] = {Arm::NoLog, Arm::Log, Arm::LogSynced};
    std::vector<double> rate[3], gapP99[3], gapMax[3], cpu[3];
    double bytesPerLine = 0;
    bool ok = true;
    for (int round = 0; round < int(rounds); ++round) {
        for (int i = 0; i < 3; ++i) {
            const int a = (i + round) % 3;
            const ArmRun run = runArm(arms[a], folder, int(seconds));
            const bench::PollingResult &r = run.result;
            if (!r.ok) {
                std::printf("    could not run\n");
                ok = false;
                continue;
            }
            rate[a].push_back(r.commandsPerSecond);
            gapP99[a].push_back(r.gapP99Ms);
            gapMax[a].push_back(r.gapMaxMs);
            cpu[a].push_back(r.cpuPercent);
            if (arms[a] == Arm::Log && run.lines > 0)
                bytesPerLine = double(run.bytes) / double(run.lines);
            std::printf("    round %d, %-9s %7.0f commands/s, CPU %5.1f%%, tick gaps p99 %.2f ms, max %.2f ms, "
                        "%llu lines, %lld bytes on disk\n",
                        round + 1, armName(arms[a]), r.commandsPerSecond, r.cpuPercent, r.gapP99Ms, r.gapMaxMs,
                        static_cast<unsigned long long>(run.lines), static_cast<long long>(run.bytes));
        }
    }
    std::printf("\n  medians:\n");
    for (int a = 0; a < 3; ++a) {
        if (rate[a].empty())
            continue;
        std::printf("    %-9s %7.0f commands/s (%.3fx no log), CPU %5.1f%%, tick gaps p99 %.2f ms, max %.2f ms\n",
                    armName(arms[a]), bench::median(rate[a]),
                    rate[0].empty() ? 0.0 : bench::median(rate[a]) / bench::median(rate[0]), bench::median(cpu[a]),
                    bench::median(gapP99[a]), bench::median(gapMax[a]));
    }
    // The default polling of all three groups: a command and a read each,
    // three times every 250 ms.
    const double linesPerDay = 3.0 * 2.0 * 4.0 * 86'400.0;
    std::printf("\n  %.1f bytes per line; at 250 ms polling of all three groups about %.0f MiB a day: the "
                "%lld MiB bound holds %.1f days\n",
                bytesPerLine, bytesPerLine * linesPerDay / 1048576.0,
                static_cast<long long>(AuditLog::kMaxTotalBytes / 1048576),
                bytesPerLine > 0 ? double(AuditLog::kMaxTotalBytes) / (bytesPerLine * linesPerDay) : 0.0);
    std::printf("  load %s\n", bench::loadAverage().c_str());
    return ok ? 0 : 1;
}
