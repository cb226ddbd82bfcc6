/*
 * Moves whole records over the modem's stream socket: one send or recv may take only part of a
 * buffer, so both loops go on until length is used up.
 */
#include "mcm_wire.h"

#include "boardenv.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace mcmwire {

std::string socketPath()
{
    return boardenv::path("/sim/modem.sock");
}

bool writeAll(int fd, const void *data, size_t length)
{
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        // MSG_NOSIGNAL: a closed peer gives an error, not a SIGPIPE.
        ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, void *data, size_t length)
{
    char *p = static_cast<char *>(data);
    while (length > 0) {
        ssize_t n = recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the peer closed; a record cut short is a failure.
        if (n <= 0) {
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace mcmwire
