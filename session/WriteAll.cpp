/*
 * Loops over write() until the bytes run out or an error other than an interrupting signal stops
 * it.
 */
#include "WriteAll.h"

#include <cerrno>

#include <unistd.h>

int writeAll(int fd, std::string_view bytes, std::size_t &written)
{
    written = 0;
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            // The signal came before a byte was written, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        written += std::size_t(count);
        bytes.remove_prefix(std::size_t(count));
    }
    return 0;
}
