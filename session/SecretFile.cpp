/*
 * Opens the file once and makes each check on that descriptor before the first byte is read. The
 * read then goes on in pieces until a line end, the end of the file or the size limit, and each
 * way out closes the descriptor through OpenFile.
 */
#include "SecretFile.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace session {

namespace {

// Owns the descriptor, so the early returns of readSecretFile() need no close of their own.
// Copying is barred, as two owners would close the same number twice.
class OpenFile
{
public:
    explicit OpenFile(int fd) : m_fd(fd) {}
    ~OpenFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

// The secret is left empty, so a part already read is not handed out with the error.
SecretFileRead refusal(const std::string &path, std::string_view why)
{
    return {{}, "password file " + path + ": " + std::string(why)};
}

} // namespace

SecretFileRead readSecretFile(const std::string &path)
{
    // Non-blocking, so that opening a FIFO returns at once instead of waiting
    // for a writer; it is refused as no regular file just after.
    const OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        return refusal(path, std::strerror(errno));
    struct stat status{};
    if (::fstat(file.get(), &status) < 0)
        return refusal(path, std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return refusal(path, "not a regular file");
    if (status.st_mode & S_IROTH)
        return refusal(path, "other users may read it; allow only its owner and group (chmod o-r)");

    SecretFileRead read;
    std::array<char, 512> buffer;
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return refusal(path, std::strerror(errno));
        const std::string_view piece(buffer.data(), std::size_t(count));
        const auto lineEnd = piece.find('\n');
        // Without a line end in the piece, lineEnd is npos and substr() takes the whole piece; at
        // the end of the file the piece is empty.
        read.secret.append(piece.substr(0, lineEnd));
        // Checked after each piece, so a huge file without line ends is given up at most one
        // buffer past the limit.
        if (read.secret.size() > kMostSecretBytes)
            return refusal(path, "its first line is longer than " + std::to_string(kMostSecretBytes) + " bytes");
        if (count == 0 || lineEnd != std::string_view::npos)
            break;
    }
    if (!read.secret.empty() && read.secret.back() == '\r')
        read.secret.pop_back();
    return read;
}

} // namespace session
