#pragma once

#include "AuditLogFile.h"
#include "TrafficRecord.h"
#include "UtcOffsets.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <limits>

// The traffic record's lines kept on disk, in a folder the operator chose:
// one file a day, mirad-ascii-server-2026-12-15.log, each line
//
//   2026-12-15T14:02:03.123+01:00  send   GET /output?PW=********&
//   2026-12-15T14:02:03.373+01:00  [window]  send   GET /counterclear3?PW=********&
//
// local time to the millisecond with its offset from UTC, then the kind and
// the text as the traffic view shows them. A command somebody asked for says
// where it came from before its kind: [window] (the console's operator),
// [mqtt] or [modbus] (see CommandOrigin); the reads the program makes of its
// own accord (polling, and the first read of a module just served), which
// are most of the log, are not marked. The record never holds the
// password, so neither does the log. A log given a module's name (the
// gateway's modules, which may share a folder and so a day's file) writes
// it between the time and the kind:
//
//   2026-12-15T14:02:03.123+01:00  hall  link   module connected from 10.0.0.9
//
// Each line is handed to the kernel with one write before append() returns:
// the console's crash or kill loses at most the line being written. Lines
// are not forced to the disk one by one: on the machine measured an
// fdatasync took 0.4 to 4 ms (median), 12 to 20 ms at the 99th percentile
// and up to 0.2 s, against about 1 us for the rest of a line, and at 1 ms
// polling it cut the commands sent to a tenth (bench/audit_log). A power cut
// therefore loses what the kernel had not yet written back: up to about half
// a minute of lines with Linux's default write-back. A file is forced to the
// disk when the log leaves it (a new day, a new part, another folder, the
// end).
//
// The folder holds at most kMaxTotalBytes of our files. A day's file that
// reaches kMaxFileBytes goes on in mirad-ascii-server-2026-12-15.2.log, .3,
// and so on, so that the oldest part can go however busy a single day is.
// Only regular files named like ours that belong to the console's user are
// counted or removed.
//
// The folder is made with mode 0750 when missing. A folder that cannot be
// written, one that others may write in, a file under today's name that is
// not the console's own (a symbolic link, a FIFO, another user's file, one
// open to others), or a write that fails later (a full disk), is told once
// (the window shows it in a box), and the log stops; the console goes on
// without it (the words for what follows are the caller's: the log says
// what failed and why). See AuditLogFile.
class AuditLog
{
public:
    // About a week at the default polling (250 ms, all three groups: some
    // 140 MiB a day); about an hour at 1 ms.
    static constexpr qint64 kMaxTotalBytes = qint64(1024) * 1024 * 1024;
    // A day at the default polling fits in one file; a busier day goes on in
    // parts, and the bound drops a quarter at a time, never more.
    static constexpr qint64 kMaxFileBytes = kMaxTotalBytes / 4;
    // The last part a day may have: nine digits.
    static constexpr int kMaxPart = 999'999'999;

    struct Bounds
    {
        qint64 total = kMaxTotalBytes;
        qint64 file = kMaxFileBytes;
    };

    // Milliseconds since the epoch: the day whose file opens with the folder.
    using Clock = TrafficRecord::Clock;

    // Given the text saying why the log stopped, from the event loop.
    using Failed = std::function<void(const QString &text)>;

    explicit AuditLog(Clock clock = {}, Failed failed = {});
    AuditLog(Clock clock, Bounds bounds, Failed failed = {});
    ~AuditLog();
    AuditLog(const AuditLog &) = delete;
    AuditLog &operator=(const AuditLog &) = delete;

    // Writes from now on into this folder, created when missing, after the
    // file of today is opened; an empty folder stops the log. Empty when
    // writing (or stopped by an empty folder), else the text also told to
    // Failed: a caller that cannot go on without the log refuses at once.
    QString setFolder(const QString &folder);
    const QString &folder() const { return m_folder; }
    // False without a folder, and after a failure.
    bool isWriting() const { return m_file.isOpen(); }

    // Each line from now on names this module (letters, digits, '-', '_'
    // and '.'); empty: none.
    void setModuleName(const QString &name) { m_moduleName = name.toUtf8(); }

    // Writes the line into the file of its day.
    void append(const TrafficRecord::Line &line);

    // The file of a day and its part (1 for the first); "" past the range.
    static QString fileName(std::chrono::year_month_day date, int part = 1);

    // The line as written, newline included.
    QByteArray format(const TrafficRecord::Line &line);

private:
    struct LocalTime
    {
        std::chrono::year_month_day date;
        qint64 msOfDay = 0;
        int offsetSeconds = 0;
    };
    LocalTime localTime(qint64 msSinceEpoch);
    // Empty when open, else the text told.
    QString openDay(std::chrono::year_month_day date, int fromPart);
    void makeRoom(qint64 bytes);
    void stop();
    // what: the box's text with %1 for the folder; why: what went wrong.
    // Returns the text told.
    QString fail(const QString &what, const QString &why);

    Clock m_clock;
    Bounds m_bounds;
    Failed m_failed;
    QString m_folder;
    QByteArray m_moduleName;
    AuditLogFile m_file;
    QString m_path;
    std::chrono::year_month_day m_date;
    int m_part = 0;
    // Bytes of our files in the folder, as last counted plus what was written.
    qint64 m_total = 0;
    UtcOffsets m_offsets;
};
