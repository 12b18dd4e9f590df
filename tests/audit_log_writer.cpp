// Feeds a traffic record and its audit log without end, as a busy console
// would, and acknowledges each line once the log has handled it:
//
//   audit_log_writer FOLDER
//
// writes the line's number and a newline on standard output after each line.
// The crash test kills it with SIGKILL and checks the log against what it
// acknowledged.
#include "AuditLog.h"
#include "AuditLogFeed.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: audit_log_writer FOLDER\n");
        return 2;
    }
    quint64 number = 0;
    const TrafficRecord::Clock clock = [&number] { return auditfeed::timeOf(number); };
    TrafficRecord record(clock);
    AuditLog log(clock);
    record.addLineListener([&log](const TrafficRecord::Line &line) { log.append(line); });
    log.setFolder(QString::fromLocal8Bit(argv[1]));
    if (!log.isWriting())
        return 1;
    for (;;) {
        ++number;
        auditfeed::feed(record, number);
        if (!log.isWriting())
            return 1;
        const std::string ack = std::to_string(number) + "\n";
        if (::write(STDOUT_FILENO, ack.data(), ack.size()) != ssize_t(ack.size()))
            return 1;
    }
}
