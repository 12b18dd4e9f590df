#pragma once

#include <QString>

#include <string_view>

// One audit log file held open for appending. Every call the audit log makes
// on a descriptor stands in this class, so a port to another system is this
// file. Errors come back as the system's error numbers, 0 for success.
class AuditLogFile
{
public:
    AuditLogFile() = default;
    ~AuditLogFile();
    AuditLogFile(const AuditLogFile &) = delete;
    AuditLogFile &operator=(const AuditLogFile &) = delete;

    // Opens the file for appending, creating it readable by its owner and
    // group only, and closes the one held before. A name that is a symbolic
    // link or not a regular file is refused. A file whose last line was cut
    // short (a crash, a full disk) gets its line ended first, so that the
    // next line starts a line of its own.
    int open(const QString &path);
    // The bytes, all of them, at the end of the file; once this returns they
    // are the kernel's, so the console's end cannot lose them.
    int append(std::string_view bytes);
    // Asks the disk to hold what was appended, so a power cut cannot lose it.
    int syncToDisk();
    void close();

    bool isOpen() const { return m_fd >= 0; }
    // The file's size as opened, plus what was appended since.
    qint64 size() const { return m_size; }

private:
    int m_fd = -1;
    qint64 m_size = 0;
};
