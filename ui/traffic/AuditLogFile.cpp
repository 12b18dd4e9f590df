#include "AuditLogFile.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lines tell what the plant did; the password is never among them, but
// other users of the machine have no business reading them.
constexpr mode_t kFileMode = 0640;

} // namespace

AuditLogFile::~AuditLogFile()
{
    close();
}

int AuditLogFile::open(const QString &path)
{
    close();
    // O_APPEND: every write lands at the end, whoever else appends; read as
    // well, for the file's last byte. O_NONBLOCK
    // only keeps a FIFO planted under our name from hanging the console; it
    // means nothing for a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kFileMode);
    if (fd < 0)
        return errno;
    struct stat status = {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    m_fd = fd;
    m_size = status.st_size;
    char last = '\n';
    if (m_size > 0 && ::pread(fd, &last, 1, m_size - 1) != 1)
        last = '\n';
    return last == '\n' ? 0 : append("\n");
}

int AuditLogFile::append(std::string_view bytes)
{
    // One write as a rule: a line is whole in the file or not there. A short
    // write (a signal, a nearly full disk) goes on where it stopped.
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        m_size += written;
        bytes.remove_prefix(std::size_t(written));
    }
    return 0;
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
