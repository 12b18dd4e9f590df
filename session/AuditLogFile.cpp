#include "AuditLogFile.h"
#include "WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lines tell what the plant did; the password is never among them, but
// other users of the machine have no business reading them.
constexpr mode_t kFileMode = AuditLogFile::kFileMode;
constexpr mode_t kFolderMode = AuditLogFile::kFolderMode;

QString octal(mode_t mode)
{
    return QStringLiteral("%1").arg(unsigned(mode & 07777), 4, 8, QLatin1Char('0'));
}

int makeFolders(const QByteArray &path)
{
    if (::mkdir(path.constData(), kFolderMode) == 0)
        return 0;
    int error = errno;
    if (error == ENOENT) {
        // The folder above first.
        const qsizetype slash = path.lastIndexOf('/');
        if (slash <= 0)
            return error;
        if (const int above = makeFolders(path.left(slash)))
            return above;
        if (::mkdir(path.constData(), kFolderMode) == 0)
            return 0;
        error = errno;
    }
    if (error != EEXIST)
        return error;
    struct stat status = {};
    if (::stat(path.constData(), &status) != 0)
        return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

} // namespace

AuditLogFile::~AuditLogFile()
{
    close();
}

QString AuditLogFile::errorText(int error)
{
    return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(std::strerror(error))).arg(error);
}

QString AuditLogFile::makeFolder(const QString &path)
{
    const int error = makeFolders(QFile::encodeName(QDir::cleanPath(path)));
    return error ? errorText(error) : QString();
}

QString AuditLogFile::folderProblem(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return errorText(errno);
    if (!S_ISDIR(status.st_mode))
        return errorText(ENOTDIR);
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("the folder belongs to another user (uid %1)").arg(status.st_uid);
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("other users may write in the folder (mode %1)").arg(octal(status.st_mode));
    return {};
}

std::optional<qint64> AuditLogFile::ownFileSize(const QString &path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_uid != ::geteuid())
        return std::nullopt;
    return qint64(status.st_size);
}

QString AuditLogFile::open(const QString &path)
{
    close();
    const QByteArray name = QFile::encodeName(path);
    const QString shown = QFileInfo(path).fileName();
    // O_APPEND: every write lands at the end, whoever else appends; read as
    // well, for the file's last byte. O_NOFOLLOW: a symbolic link under the
    // name is not opened, nor is what it points to made. O_NONBLOCK: a FIFO
    // under the name cannot hang the console before it is refused below.
    const int fd =
        ::open(name.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kFileMode);
    if (fd < 0) {
        const int error = errno;
        struct stat link = {};
        if (error == ELOOP && ::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            return QStringLiteral("%1 is a symbolic link").arg(shown);
        return errorText(error);
    }
    // Checked on what was opened, so nothing can be swapped in after the check.
    struct stat status = {};
    QString refusal;
    if (::fstat(fd, &status) != 0)
        refusal = errorText(errno);
    else if (!S_ISREG(status.st_mode))
        refusal = QStringLiteral("%1 is not a regular file").arg(shown);
    else if (status.st_uid != ::geteuid())
        refusal = QStringLiteral("%1 belongs to another user (uid %2)").arg(shown).arg(status.st_uid);
    else if (status.st_mode & 07777 & ~kFileMode)
        refusal = QStringLiteral("%1 is open to other users (mode %2, more than %3)")
                      .arg(shown, octal(status.st_mode), octal(kFileMode));
    if (!refusal.isEmpty()) {
        ::close(fd);
        return refusal;
    }
    // A regular file takes no notice of O_NONBLOCK; it goes all the same, so
    // that the descriptor is an ordinary one.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = fd;
    m_size = status.st_size;
    char last = '\n';
    if (m_size > 0 && ::pread(fd, &last, 1, m_size - 1) != 1)
        last = '\n';
    if (last == '\n')
        return {};
    const int error = append("\n");
    return error ? errorText(error) : QString();
}

int AuditLogFile::append(std::string_view bytes)
{
    // One write as a rule: a line is whole in the file or not there.
    std::size_t written = 0;
    const int error = writeAll(m_fd, bytes, written);
    m_size += qint64(written);
    return error;
}

int AuditLogFile::syncToDisk()
{
    while (::fdatasync(m_fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

void AuditLogFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}
