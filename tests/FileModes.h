#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

// The process's file mode mask for one test, so that a test can show which
// mode a file or folder is asked for rather than what the mask leaves of it.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask)
        : m_was(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(m_was); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t m_was;
};

// The permission bits of what is under the name (a symbolic link itself, not
// what it points to), or -1 when there is nothing.
inline int modeOf(const QString &path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}
