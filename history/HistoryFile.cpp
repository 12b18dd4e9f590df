/*
 * Checks the folder first and then the file, and answers with the first reason found or an empty
 * string. The file is opened, and created if missing, before it is judged, and the checks read the
 * open descriptor, so they concern the file that was opened and not whatever the name points to
 * later.
 */
#include "HistoryFile.h"

#include "AuditLogFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace history {

namespace {

constexpr mode_t kFileMode = 0640;

QString octal(mode_t mode)
{
    // The mask drops the file type bits: mode 0100664 is shown as "0664".
    return QStringLiteral("%1").arg(unsigned(mode & 07777), 4, 8, QLatin1Char('0'));
}

} // namespace

QString prepareHistoryFile(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString shown = info.fileName();
    if (shown.isEmpty())
        return QStringLiteral("%1 names no file").arg(path);
    if (QString problem = AuditLogFile::makeFolder(folder); !problem.isEmpty())
        return QStringLiteral("cannot make the folder %1: %2").arg(folder, problem);
    if (QString problem = AuditLogFile::folderProblem(folder); !problem.isEmpty())
        return QStringLiteral("%1: %2").arg(folder, problem);

    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    // O_NOFOLLOW: a symbolic link under the name is refused, not followed;
    // O_NONBLOCK: a FIFO cannot hang the program before it is refused.
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kFileMode);
    if (fd < 0) {
        const int error = errno;
        struct stat link = {};
        // A loop of links among the folders gives ELOOP too, so lstat() tells whether the name
        // itself is the link.
        if (error == ELOOP && ::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            return QStringLiteral("%1 is a symbolic link").arg(shown);
        return QStringLiteral("%1: %2").arg(shown, AuditLogFile::errorText(error));
    }
    struct stat status = {};
    QString refusal;
    // The descriptor is closed only after the tests, since close() could overwrite the errno that
    // a failed fstat() left.
    if (::fstat(fd, &status) != 0)
        refusal = QStringLiteral("%1: %2").arg(shown, AuditLogFile::errorText(errno));
    else if (!S_ISREG(status.st_mode))
        refusal = QStringLiteral("%1 is not a regular file").arg(shown);
    else if (status.st_uid != ::geteuid())
        refusal = QStringLiteral("%1 belongs to another user (uid %2)").arg(shown).arg(status.st_uid);
    else if (status.st_mode & (S_IWGRP | S_IWOTH))
        refusal = QStringLiteral("other users may write %1 (mode %2)").arg(shown, octal(status.st_mode));
    ::close(fd);
    return refusal;
}

} // namespace history
