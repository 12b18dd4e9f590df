#pragma once

#include <QString>

#include <optional>
#include <string_view>

// One audit log file held open for appending. Every call the audit log makes
// on a descriptor or on its folder stands in this class, so a port to
// another system is this file. Errors come back as the system's error
// numbers, 0 for success, or, where the log refuses what it finds, as a
// few words saying why.
//
// The log's folder and files are the console user's alone: another user
// who could write in the folder could plant files under the log's names
// (a huge file that makes the console delete its own logs, a day file the
// console would append to and the planter read, a FIFO that stops the log),
// so a folder others may write in is refused, and of what is in the folder
// only the console user's own regular files are taken.
class AuditLogFile
{
public:
    // Files are made readable by their owner and group only, and a file
    // found open to more is refused.
    static constexpr unsigned kFileMode = 0640;
    // Folders the log makes: the same, and searchable.
    static constexpr unsigned kFolderMode = 0750;

    AuditLogFile() = default;
    ~AuditLogFile();
    AuditLogFile(const AuditLogFile &) = delete;
    AuditLogFile &operator=(const AuditLogFile &) = delete;

    // Makes the folder and whatever folders above it are missing, each with
    // kFolderMode. Empty when the folder is there, else why not.
    static QString makeFolder(const QString &path);

    // Empty when the log may be kept in the folder (a symbolic link to it is
    // followed): it belongs to the console's user or to root, and neither
    // its group nor others may write in it. A sticky folder such as /tmp is
    // refused too: others may still add files there.
    static QString folderProblem(const QString &path);

    // The size of a regular file that belongs to the console's user; a
    // symbolic link is not followed. Nothing for anything else.
    static std::optional<qint64> ownFileSize(const QString &path);

    // Opens the file for appending, creating it with kFileMode, and closes
    // the one held before. Empty when open, else why not: a system error, or
    // a name that is a symbolic link, is not a regular file, belongs to
    // another user or is open to more than kFileMode allows. What is refused
    // is not written to, whatever the check finds, since it is made on the
    // descriptor opened. A file whose last line was cut short (a crash, a
    // full disk) gets its line ended first, so that the next line starts a
    // line of its own.
    QString open(const QString &path);
    // The bytes, all of them, at the end of the file; once this returns they
    // are the kernel's, so the console's end cannot lose them.
    int append(std::string_view bytes);
    // Asks the disk to hold what was appended, so a power cut cannot lose it.
    int syncToDisk();
    void close();

    bool isOpen() const { return m_fd >= 0; }
    // The file's size as opened, plus what was appended since.
    qint64 size() const { return m_size; }

    // A system error number as the log's boxes show it: "Is a directory (21)".
    static QString errorText(int error);

private:
    int m_fd = -1;
    qint64 m_size = 0;
};
