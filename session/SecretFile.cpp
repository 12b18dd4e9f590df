/*
 * Opens a file by path, judges it by the type, owner and mode of what was opened, and reads a
 * password from its first line. Both public functions go through openTrusted, which answers with a
 * descriptor or with -1 and a reason in words. readSecretFile goes on reading from that same
 * descriptor, so the path is not looked up a second time. OpenFile owns the descriptor throughout
 * and closes it on early returns too.
 */
#include "SecretFile.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace session {

namespace {

namespace fs = std::filesystem;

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
    // Hands the descriptor to the caller, who must close it; the -1 left behind keeps the
    // destructor from closing it as well.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

SecretFileRead refusal(const std::string &path, std::string_view why)
{
    return {{}, "password file " + path + ": " + std::string(why)};
}

std::string octal(mode_t mode)
{
    // The mask leaves at most four octal digits, so they fit with the terminator: 0100664 becomes
    // "0664".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// Whether the path names something inside the folder the service manager
// hands credentials over in.
bool isCredential(const std::string &path)
{
    const char *folder = std::getenv("CREDENTIALS_DIRECTORY");
    if (!folder || folder[0] != '/')
        return false;
    // Compared as written, without following anything: "../" cannot climb out.
    const fs::path inside = fs::path(path).lexically_normal();
    // Appending "" ends the folder with a slash, so that /run/cred does not match
    // /run/credentials/key by its first letters.
    const fs::path credentials = (fs::path(folder) / "").lexically_normal();
    const std::string &shown = credentials.native();
    return inside.native().size() > shown.size() && inside.native().starts_with(shown);
}

// Opens the file and checks what was opened: the descriptor, or -1 and why.
int openTrusted(const std::string &path, FileTrust trust, std::string &why)
{
    // Non-blocking, so that opening a FIFO returns at once instead of waiting
    // for a writer; it is refused as no regular file just after.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (!isCredential(path))
        flags |= O_NOFOLLOW;
    OpenFile file(::open(path.c_str(), flags));
    if (file.get() < 0) {
        // Kept before lstat, which may overwrite errno. ELOOP can also come from a loop among the
        // folders of the path, hence the second look.
        const int error = errno;
        struct stat link{};
        if (error == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            why = "a symbolic link; name the file itself";
        else
            why = std::strerror(error);
        return -1;
    }
    struct stat status{};
    if (::fstat(file.get(), &status) < 0)
        why = std::strerror(errno);
    else if (!S_ISREG(status.st_mode))
        why = "not a regular file";
    else if (status.st_uid != ::geteuid() && status.st_uid != 0)
        why = "it belongs to another user (uid " + std::to_string(status.st_uid) + "); it must be this user's or root's";
    else if (status.st_mode & (S_IWGRP | S_IWOTH))
        why = "its group or other users may write it (mode " + octal(status.st_mode) + "); allow only its owner (chmod go-w)";
    else if (trust == FileTrust::Secret && (status.st_mode & S_IROTH))
        why = "other users may read it; allow only its owner and group (chmod o-r)";
    // An empty reason means accepted, so callers must pass in an empty string.
    if (!why.empty())
        return -1;
    return file.release();
}

} // namespace

std::string trustedFileProblem(const std::string &path, FileTrust trust)
{
    std::string why;
    const OpenFile file(openTrusted(path, trust, why));
    return why;
}

SecretFileRead readSecretFile(const std::string &path)
{
    std::string why;
    const OpenFile file(openTrusted(path, FileTrust::Secret, why));
    if (file.get() < 0)
        return refusal(path, why);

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
        read.secret.append(piece.substr(0, lineEnd));
        // Checked after each piece, so a file without line ends stops the loop with at most 4096 +
        // 512 bytes held.
        if (read.secret.size() > kMostSecretBytes)
            return refusal(path, "its first line is longer than " + std::to_string(kMostSecretBytes) + " bytes");
        if (count == 0 || lineEnd != std::string_view::npos)
            break;
    }
    // Done after the loop because "\r" and "\n" can fall into different reads, as bytes 512 and
    // 513 do.
    if (!read.secret.empty() && read.secret.back() == '\r')
        read.secret.pop_back();
    return read;
}

} // namespace session
