// Inside of libbasics: reading small files and splitting their text, for the
// modules that read system files (database key, settings files).
#ifndef LIBBASICS_UTILS_FILES_H
#define LIBBASICS_UTILS_FILES_H

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace vtlutils_internal {

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads at most max bytes of an open file; false on a read error.
inline bool readUpTo(int fd, char *buffer, size_t max, size_t *got)
{
    size_t total = 0;
    while (total < max) {
        ssize_t n = read(fd, buffer + total, max - total);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    *got = total;
    return true;
}

} // namespace vtlutils_internal

#endif
